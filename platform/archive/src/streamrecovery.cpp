/*
 * Brings a stream's index back in line with its segment files after a writer ended without
 * committing all it wrote. recover first rebuilds the stream's whole index from its files with
 * rebuildStream when the index holds nothing of the stream. Then, in one transaction, takeTail
 * lists the whole frames that follow the last sequence's committed end, open sequences are closed
 * and empty ones dropped. Only after that commit are the bytes beyond the committed position cut
 * from the files. indexFrame is the common step of both paths, writing a frame's row and its mark
 * rows.
 */
#include "streamrecovery.h"

#include "archiveerrors.h"
#include "segmentformat.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcFrameStore)

namespace nyx::archive {
// Lists one frame: a frames row carrying a mask of the channels below 64 its records hold, and one
// marks row for each channel that is 64 or above or whose flag is nonzero, each channel once.
// INSERT OR IGNORE makes a frame already listed a no-op; false when a statement fails.
bool StreamRecovery::indexFrame(std::int64_t stream, std::int64_t seq, std::int64_t seg, std::int64_t offset,
                                const segment::FrameHeader &h, const std::vector<std::uint8_t> &frame,
                                const std::map<std::uint32_t, std::uint8_t> &flags)
{
    std::uint64_t mask = 0;
    std::vector<std::uint32_t> sparse;
    // Example: records on channels 2, 2 and 70 give a mask of 4 (bit 2) and a single mark, for
    // channel 70.
    segment::forEachRecord(frame.data() + FrameStore::kFrameHeader, h.length,
                           [&](std::uint32_t c, std::uint8_t) {
                               if (c < 64)
                                   mask |= 1ULL << c;
                               const auto flag = flags.find(c);
                               if ((c >= 64 || (flag != flags.end() && flag->second != 0)) &&
                                   std::find(sparse.begin(), sparse.end(), c) == sparse.end())
                                   sparse.push_back(c);
                           });
    Statement &f = m_store.m_db.cached("INSERT OR IGNORE INTO frames VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    f.bind(1, stream).bind(2, h.time).bind(3, h.fno).bind(4, seq).bind(5, seg).bind(6, offset);
    f.bind(7, static_cast<std::int64_t>(frame.size())).bind(8, static_cast<std::int64_t>(mask));
    if (f.step() != SQLITE_DONE)
        return false;
    for (std::uint32_t c : sparse) {
        Statement &m = m_store.m_db.cached("INSERT OR IGNORE INTO marks VALUES(?1, ?2, ?3, ?4)");
        m.bind(1, stream).bind(2, c).bind(3, h.time).bind(4, h.fno);
        if (m.step() != SQLITE_DONE)
            return false;
    }
    return true;
}

HRESULT StreamRecovery::takeTail(std::int64_t stream, const QString &folder, std::int64_t *taken)
{
    // Frames written whole after the last commit of a writer that is gone (or whose commits failed)
    // continue its last sequence: they follow its committed end, frame number by frame number,
    // possibly into the next segment.
    Statement &q =
        m_store.m_db.cached("SELECT seq, seg, segend, nextfno, frames, first, last, subseq FROM sequences "
                            "WHERE stream=?1 ORDER BY seq DESC LIMIT 1");
    q.bind(1, stream);
    // No sequence for the stream means nothing to continue; *taken is then left as the caller set
    // it.
    if (q.step() != SQLITE_ROW) {
        q.reset();
        return S_OK;
    }
    const std::int64_t seq = q.int64(0);
    std::int64_t seg = q.int64(1), end = q.int64(2), next = q.int64(3), frames = q.int64(4);
    std::int64_t first = q.int64(5), last = q.int64(6), subsequences = q.int64(7);
    q.reset();
    *taken = 0;
    std::int64_t bytes = 0;
    std::map<std::uint32_t, std::uint8_t> flags;
    bool flagsRead = false;
    std::vector<std::uint8_t> frame;
    // The walk starts at the committed end of the last sequence's segment, then goes through later
    // files from offset 0. Example: segment 3 with nextfno 100 holds frames 100 to 104 after its
    // end, and file 4 holds 105 to 107. If file 5 does not start with 108, the walk stops, and the
    // row gets seg 4, its end, and nextfno 108.
    for (std::int64_t n = seg, offset = end;; ++n, offset = 0) {
        const QByteArray path = QFile::encodeName(FrameStore::segmentPath(folder, n));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        bool any = false;
        for (;;) {
            segment::FrameHeader h;
            // A frame that cannot be read whole, or whose number is not the next one expected,
            // ends this file, so stale or torn bytes are never listed.
            if (segment::readFrame(fd, offset, &h, &frame) != S_OK || h.fno != next)
                break;
            if (!flagsRead && m_store.m_channelFlags) {
                flags = m_store.m_channelFlags(stream);
                flagsRead = true;
            }
            if (!indexFrame(stream, seq, n, offset, h, frame, flags)) {
                ::close(fd);
                return m_store.m_db.failure();
            }
            // A subsequence starts at the sequence's first frame, or when a frame's time is more
            // than kSubsequenceGap after the latest time so far.
            if (!frames || h.time - last > FrameStore::kSubsequenceGap)
                ++subsequences;
            first = frames ? std::min(first, h.time) : h.time;
            last = frames ? std::max(last, h.time) : h.time;
            ++frames;
            ++*taken;
            ++next;
            any = true;
            bytes += static_cast<std::int64_t>(frame.size());
            offset += static_cast<std::int64_t>(frame.size());
            seg = n;
            end = offset;
        }
        // The frames taken may be in the page cache only (their writer was killed before its commit):
        // they are made durable before the index lists them.
        const int synced = any ? ::fdatasync(fd) : 0;
        // errno is kept before close can change it; when no frame was taken from this file no sync
        // runs and the value goes unused.
        const int error = errno;
        ::close(fd);
        if (synced != 0)
            return fileFailure(error);
        // A file with no continuing frame ends the walk, except the file the walk started in (seg
        // still equals n). The first frame after a commit may open the next segment.
        if (!any && n != seg)
            break;
    }
    if (!*taken)
        return S_OK;
    // frames is written as the full count, while bytes only adds what was taken here.
    Statement &u =
        m_store.m_db.cached("UPDATE sequences SET first=?3, last=?4, frames=?5, bytes=bytes+?6, subseq=?7, "
                            "seg=?8, segend=?9, nextfno=?10 WHERE stream=?1 AND seq=?2");
    u.bind(1, stream).bind(2, seq).bind(3, first).bind(4, last).bind(5, frames).bind(6, bytes);
    u.bind(7, subsequences).bind(8, seg).bind(9, end).bind(10, next);
    if (u.step() != SQLITE_DONE)
        return m_store.m_db.failure();
    return S_OK;
}

// True when the stream has a streamstate row or any sequence row; recover rebuilds only when it
// has neither.
bool StreamRecovery::knowsStream(std::int64_t stream)
{
    Statement &s = m_store.m_db.cached("SELECT 1 FROM streamstate WHERE stream=?1 UNION ALL "
                                       "SELECT 1 FROM sequences WHERE stream=?1 LIMIT 1");
    s.bind(1, stream);
    const bool known = s.step() == SQLITE_ROW;
    s.reset();
    return known;
}

HRESULT StreamRecovery::rebuildStream(std::int64_t stream, const QString &folder)
{
    // Every intact frame of every segment file goes back into the index as one closed sequence, the
    // files taken whatever their numbers (a ring removes its oldest ones; a removal cut short leaves
    // an old one behind a gap). The walk of a segment stops at its first damaged frame, or at stale
    // bytes (a frame number not after the one before), and leaves the file as it is. A frame found
    // in more than one file is taken from its newest copy: the latest time, then the latest file.
    const std::map<std::uint32_t, std::uint8_t> flags =
        m_store.m_channelFlags ? m_store.m_channelFlags(stream) : std::map<std::uint32_t, std::uint8_t>();
    std::vector<std::int64_t> numbers;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("seg-*.dat")}, QDir::Files)) {
        bool ok = false;
        // "seg-" and ".dat" take four characters each, so "seg-12.dat" gives 12; names that do not
        // parse, or give 0 or less, are skipped.
        const std::int64_t n = name.mid(4, name.size() - 8).toLongLong(&ok);
        if (ok && n > 0)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    struct Copy
    {
        std::int64_t time, seg, offset;
    };
    std::map<std::int64_t, Copy> copies; // by frame number
    // seg and segEnd end as the last file in ascending order that opened, and where its scan
    // stopped; that is where new frames continue.
    std::int64_t seg = 1, segEnd = 0, damagedFrames = 0;
    for (const std::int64_t n : numbers) {
        const QByteArray path = QFile::encodeName(FrameStore::segmentPath(folder, n));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::int64_t lastFno = 0;
        const segment::ScanResult scanned = segment::scan(
            fd, [&](const segment::FrameHeader &h, std::int64_t offset, const std::vector<std::uint8_t> &) {
                if (h.fno <= lastFno)
                    return false; // not this segment's order: stale bytes
                lastFno = h.fno;
                const auto known = copies.find(h.fno);
                // Files go in ascending number, so a copy with an equal time in a later file
                // replaces the earlier one.
                if (known == copies.end() || h.time >= known->second.time)
                    copies[h.fno] = Copy{h.time, n, offset};
                return true;
            });
        // Frames read back may still be in the page cache only: durable before the index lists them.
        const int synced = scanned.end > 0 ? ::fdatasync(fd) : 0;
        const int error = errno;
        ::close(fd);
        if (synced != 0)
            return fileFailure(error);
        if (FAILED(scanned.error))
            return scanned.error;
        seg = n;
        segEnd = scanned.end;
        // The scan stopped before the file's end: the rest is left untouched and counted, which
        // can move the position to a fresh segment below.
        if (scanned.end < scanned.size) {
            ++damagedFrames;
            qCWarning(lcFrameStore) << "Rebuilding the index of" << folder << "stopped at damaged bytes at"
                                    << scanned.end << "of" << path << "(" << (scanned.size - scanned.end)
                                    << "bytes kept as they are)";
        }
    }
    Transaction tx(m_store.m_db);
    if (!tx.ok())
        return tx.failure();
    // The second pass lists the chosen copies under sequence 1 in frame-number order. lastTime is
    // the previous frame's time in that order, so subsequence gaps follow frame order, while first
    // and last are the minimum and maximum.
    std::int64_t frames = 0, bytes = 0, first = 0, last = 0, lastTime = 0, subsequences = 0, lastFno = 0;
    std::vector<std::uint8_t> frame;
    std::int64_t openSeg = 0;
    int fd = -1;
    for (const auto &[fno, copy] : copies) {
        if (copy.seg != openSeg) {
            if (fd >= 0)
                ::close(fd);
            fd = ::open(QFile::encodeName(FrameStore::segmentPath(folder, copy.seg)).constData(),
                        O_RDONLY | O_CLOEXEC);
            openSeg = copy.seg;
        }
        segment::FrameHeader h;
        // Each copy is read again and its number checked, as the file may have changed since the
        // scan. A file is reopened only when the copy's segment differs from the one already open.
        if (fd < 0 || segment::readFrame(fd, copy.offset, &h, &frame) != S_OK || h.fno != fno)
            continue; // changed since the walk: not a frame to list
        if (!indexFrame(stream, 1, copy.seg, copy.offset, h, frame, flags)) {
            ::close(fd);
            return m_store.m_db.failure();
        }
        if (!frames || h.time - lastTime > FrameStore::kSubsequenceGap)
            ++subsequences;
        first = frames ? std::min(first, h.time) : h.time;
        last = frames ? std::max(last, h.time) : h.time;
        lastTime = h.time;
        lastFno = h.fno;
        ++frames;
        bytes += static_cast<std::int64_t>(frame.size());
    }
    if (fd >= 0)
        ::close(fd);
    // New frames go to a fresh segment when the last one ends in bytes that are not a frame.
    if (damagedFrames && segEnd < QFileInfo(FrameStore::segmentPath(folder, seg)).size()) {
        // When the last file ends in bytes that are not a frame, the position moves to the next
        // number at offset 0, so new frames never follow damage.
        ++seg;
        segEnd = 0;
    }
    // With no frame found, no sequence row is written, but the rebuilt row still records the
    // position.
    if (frames) {
        Statement &q = m_store.m_db.cached(
            "INSERT INTO sequences(stream, seq, start, first, last, frames, bytes, subseq, "
            "open, seg, segend, nextfno) VALUES(?1, 1, ?2, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9)");
        q.bind(1, stream).bind(2, first).bind(3, last).bind(4, frames).bind(5, bytes).bind(6, subsequences);
        q.bind(7, seg).bind(8, segEnd).bind(9, lastFno + 1);
        if (q.step() != SQLITE_DONE)
            return m_store.m_db.failure();
    }
    Statement &r = m_store.m_db.cached("INSERT OR REPLACE INTO rebuilt VALUES(?1, ?2, ?3, ?4)");
    r.bind(1, stream).bind(2, seg).bind(3, segEnd).bind(4, lastFno + 1);
    if (r.step() != SQLITE_DONE || !m_store.bumpChanges(stream))
        return m_store.m_db.failure();
    if (!tx.commit())
        return tx.failure();
    if (frames || damagedFrames)
        qCWarning(lcFrameStore) << "Rebuilt the index of" << folder << "from its segments:" << frames
                                << "frames";
    return S_OK;
}

HRESULT StreamRecovery::recover(std::int64_t stream, const QString &folder)
{
    if (!knowsStream(stream)) {
        const HRESULT rebuilt = rebuildStream(stream, folder);
        if (FAILED(rebuilt)) {
            qCWarning(lcFrameStore) << "The index of" << folder
                                    << "cannot be rebuilt now; its segments are kept";
            return rebuilt;
        }
    }
    // Taking the tail, closing open sequences and dropping empty ones commit together or not at
    // all.
    Transaction tx(m_store.m_db);
    if (!tx.ok())
        return tx.failure();
    std::int64_t taken = 0;
    const HRESULT tail = takeTail(stream, folder, &taken);
    if (FAILED(tail))
        return tail;
    Statement &close = m_store.m_db.cached("UPDATE sequences SET open=0 WHERE stream=?1 AND open=1");
    close.bind(1, stream);
    if (close.step() != SQLITE_DONE)
        return m_store.m_db.failure();
    Statement &drop = m_store.m_db.cached("DELETE FROM sequences WHERE stream=?1 AND frames=0");
    drop.bind(1, stream);
    if (drop.step() != SQLITE_DONE)
        return m_store.m_db.failure();
    const bool changed = m_store.m_db.changes() > 0;
    std::int64_t seg = 1, segEnd = 0, nextFno = 1;
    // The cut below goes by the position read here, after this transaction's changes.
    m_store.position(stream, &seg, &segEnd, &nextFno);
    if ((changed || taken) && !m_store.bumpChanges(stream))
        return m_store.m_db.failure();
    if (!tx.commit())
        return tx.failure();
    if (taken)
        qCWarning(lcFrameStore) << "Took" << taken << "frames written after the last commit into the index of"
                                << folder;
    // Cut what was appended but never committed: the tail of the current segment and later segments.
    const QByteArray current = QFile::encodeName(FrameStore::segmentPath(folder, seg));
    struct stat st
    {
    };
    // This runs only after the commit, so every byte cut lies beyond what the committed index
    // lists. A failed truncate returns kWriteFault with the index already committed.
    if (::stat(current.constData(), &st) == 0 && st.st_size > segEnd) {
        qCWarning(lcFrameStore) << "Cutting" << (st.st_size - segEnd) << "uncommitted bytes from" << current;
        if (::truncate(current.constData(), segEnd) != 0)
            return kWriteFault;
    }
    // Later segment files are removed by consecutive number; the first missing number ends the
    // removal, so a file after a gap stays.
    for (std::int64_t next = seg + 1;; ++next) {
        const QString path = FrameStore::segmentPath(folder, next);
        if (!QFile::exists(path))
            break;
        QFile::remove(path);
    }
    return S_OK;
}
} // namespace nyx::archive
