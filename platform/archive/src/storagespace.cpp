#include "storagespace.h"

#include "archive/archivefaults.h"
#include "archiveerrors.h"
#include "framestore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcFrameStore)

namespace nyx::archive {
namespace {
constexpr std::int64_t kMinSegment = 1LL << 20;
constexpr std::int64_t kMaxSegment = 256LL << 20;

QString segmentFile(const StorageSpace::StreamFolders &folders, std::int64_t stream, std::int64_t seg)
{
    const auto it = folders.find(stream);
    return it == folders.end() ? QString() : FrameStore::segmentPath(it->second, seg);
}
} // namespace

StorageSpace::StorageSpace(std::int64_t size) : m_size(size), m_segmentLimit(segmentLimitFor(size, 1)) {}

std::int64_t StorageSpace::segmentLimitFor(std::int64_t size, std::int64_t writers)
{
    return std::clamp(size / std::max<std::int64_t>(8, 4 * writers), kMinSegment, kMaxSegment);
}

void StorageSpace::segmentFilled(std::int64_t stream, std::int64_t span)
{
    std::lock_guard<std::mutex> lock(m_spansMutex);
    m_filledSpans[stream] = std::max<std::int64_t>(span, 1);
    updateSpanLimit();
}

void StorageSpace::writerGone(std::int64_t stream)
{
    std::lock_guard<std::mutex> lock(m_spansMutex);
    m_filledSpans.erase(stream);
    updateSpanLimit();
}

void StorageSpace::updateSpanLimit()
{
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (const auto &entry : m_filledSpans)
        limit = std::min(limit, entry.second);
    m_spanLimit.store(limit, std::memory_order_relaxed);
}

HRESULT StorageSpace::reserveForWriters(SqliteDb &db, std::int64_t stream, const StreamFolders &folders,
                                        std::int64_t *reserve)
{
    // A stream's open sequence (its writer's, or one a dead writer left for recovery) holds the
    // segment of its last commit. The writer may be further on: its frames since are in that file, or
    // in the next one (a writer commits what it has before it opens a new segment).
    struct Writing
    {
        std::int64_t stream, seg, segEnd;
    };
    std::vector<Writing> writing;
    Statement &open =
        db.cached("SELECT stream, seg, segend, MAX(seq) FROM sequences WHERE open=1 GROUP BY stream");
    int rc;
    while ((rc = open.step()) == SQLITE_ROW) {
        if (open.int64(0) != stream)
            writing.push_back({open.int64(0), open.int64(1), open.int64(2)});
    }
    open.reset();
    if (rc != SQLITE_DONE)
        return db.failure();
    const std::int64_t limit = segmentLimitFor(m_size, static_cast<std::int64_t>(writing.size()) + 1);
    m_segmentLimit.store(limit, std::memory_order_relaxed);
    *reserve = 0;
    for (const Writing &w : writing) {
        std::int64_t filled = w.segEnd;
        for (std::int64_t seg : {w.seg + 1, w.seg}) {
            const QString file = segmentFile(folders, w.stream, seg);
            struct stat st
            {
            };
            if (!file.isEmpty() && ::stat(QFile::encodeName(file).constData(), &st) == 0) {
                filled = static_cast<std::int64_t>(st.st_size);
                break;
            }
        }
        *reserve += std::max<std::int64_t>(0, limit - filled);
    }
    return S_OK;
}

std::uint64_t StorageSpace::usage(const QString &folder)
{
    std::uint64_t total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat st
        {
        };
        if (::stat(path.constData(), &st) == 0)
            total += static_cast<std::uint64_t>(st.st_blocks) * 512u;
    }
    return total;
}

std::uint64_t StorageSpace::heldBytes(const QString &folder)
{
    // The segment files by device and inode; the shared flock locks of the system name them so.
    std::map<std::pair<dev_t, ino_t>, std::uint64_t> segments;
    QDirIterator it(folder, {QStringLiteral("seg-*.dat")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(it.next()).constData(), &st) == 0)
            segments[{st.st_dev, st.st_ino}] = static_cast<std::uint64_t>(st.st_blocks) * 512u;
    }
    if (segments.empty())
        return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    std::uint64_t held = 0;
    // "1: FLOCK  ADVISORY  READ  <pid> <major>:<minor>:<inode> 0 EOF"; waiting requests carry "->".
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6 || f[1] != "FLOCK" || f[3] != "READ")
            continue;
        const QList<QByteArray> id = f[5].split(':');
        if (id.size() != 3)
            continue;
        bool ok[3] = {};
        const dev_t dev = makedev(id[0].toUInt(&ok[0], 16), id[1].toUInt(&ok[1], 16));
        const ino_t ino = id[2].toULongLong(&ok[2]);
        const auto segment = segments.find({dev, ino});
        if (ok[0] && ok[1] && ok[2] && segment != segments.end()) {
            held += segment->second;
            segments.erase(segment); // several readers may hold one
        }
    }
    return held;
}

StorageSpace::FileHold StorageSpace::lockSegment(const QString &path, int *fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0)
        return errno == ENOENT ? FileHold::Gone : FileHold::Locked;
    // Never waited for here: the caller holds the store's lock, which a removal in this process needs.
    if (::flock(*fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return FileHold::Removing;
        return FileHold::Locked; // a file system without locks: the hold is this process's only
    }
    // Opened before a removal unlinked it and locked after the removal let go: only its rows decide.
    struct stat st
    {
    };
    if (::fstat(*fd, &st) == 0 && st.st_nlink == 0) {
        ::close(*fd);
        *fd = -1;
        return FileHold::Gone;
    }
    return FileHold::Locked;
}

void StorageSpace::awaitRemoval(int fd)
{
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

HRESULT StorageSpace::dropRows(SqliteDb &db, std::int64_t stream, std::int64_t seg,
                               const std::function<bool(std::int64_t)> &bumpChanges)
{
    Transaction tx(db);
    if (!tx.ok())
        return tx.failure();
    Statement &sum =
        db.cached("SELECT seq, COUNT(*), SUM(len) FROM frames WHERE stream=?1 AND seg=?2 GROUP BY seq");
    sum.bind(1, stream).bind(2, seg);
    std::vector<std::array<std::int64_t, 3>> figures;
    int rc;
    while ((rc = sum.step()) == SQLITE_ROW)
        figures.push_back({sum.int64(0), sum.int64(1), sum.int64(2)});
    sum.reset();
    if (rc != SQLITE_DONE)
        return db.failure();
    Statement &marks = db.cached("DELETE FROM marks WHERE stream=?1 AND EXISTS (SELECT 1 FROM frames f WHERE "
                                 "f.stream=?1 AND f.time=marks.time AND f.fno=marks.fno AND f.seg=?2)");
    marks.bind(1, stream).bind(2, seg);
    if (marks.step() != SQLITE_DONE)
        return db.failure();
    Statement &frames = db.cached("DELETE FROM frames WHERE stream=?1 AND seg=?2");
    frames.bind(1, stream).bind(2, seg);
    if (frames.step() != SQLITE_DONE)
        return db.failure();
    for (const auto &f : figures) {
        // The sequence keeps its remaining frames; its first one is the oldest left.
        Statement &u = db.cached(
            "UPDATE sequences SET frames=frames-?3, bytes=bytes-?4, first=(SELECT time FROM frames WHERE "
            "stream=?1 AND seq=?2 ORDER BY time LIMIT 1) WHERE stream=?1 AND seq=?2");
        u.bind(1, stream).bind(2, f[0]).bind(3, f[1]).bind(4, f[2]);
        if (u.step() != SQLITE_DONE)
            return db.failure();
    }
    Statement &drop = db.cached("DELETE FROM sequences WHERE stream=?1 AND frames<=0 AND open=0");
    drop.bind(1, stream);
    if (drop.step() != SQLITE_DONE || !bumpChanges(stream))
        return db.failure();
    return tx.commit() ? S_OK : tx.failure();
}

std::int64_t StorageSpace::sweepUnlisted(SqliteDb &db, std::int64_t stream, const QString &folder,
                                         std::int64_t committed, const SegmentHolds &holds)
{
    std::set<std::int64_t> listed;
    Statement &s = db.cached("SELECT DISTINCT seg FROM frames WHERE stream=?1");
    s.bind(1, stream);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        listed.insert(s.int64(0));
    s.reset();
    if (rc != SQLITE_DONE)
        return 0; // nothing is known to be unlisted
    return sweepUnlisted(stream, folder, listed, committed, holds);
}

std::int64_t StorageSpace::sweepUnlisted(std::int64_t stream, const QString &folder,
                                         const std::set<std::int64_t> &listed, std::int64_t committed,
                                         const SegmentHolds &holds)
{
    std::int64_t freed = 0;
    int files = 0;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("seg-*.dat")}, QDir::Files)) {
        bool ok = false;
        const std::int64_t seg = name.mid(4, name.size() - 8).toLongLong(&ok);
        if (!ok || seg <= 0 || seg >= committed || listed.count(seg) || holds.held(stream, seg))
            continue;
        // Taken as the ring takes a segment: a removal of another process that still has it locked
        // is under way, and a reader that found its frames before the rows went waits for the unlink.
        const QByteArray path = QFile::encodeName(FrameStore::segmentPath(folder, seg));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st
        {
        };
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0 &&
            ::unlink(path.constData()) == 0) {
            freed += static_cast<std::int64_t>(st.st_blocks) * 512;
            ++files;
        }
        ::close(fd);
    }
    if (files)
        qCWarning(lcFrameStore) << "Removed" << files << "segment file(s) of" << folder << "(" << freed
                                << "bytes) that no frame of the index lists, left by a removal cut short";
    return freed;
}

HRESULT StorageSpace::makeRoom(SqliteDb &db, const QString &folder, std::int64_t stream,
                               const SegmentHolds &holds, const StreamFolders &folders,
                               const CommittedSegment &committed,
                               std::function<bool(std::int64_t)> bumpChanges,
                               std::vector<std::pair<std::int64_t, std::int64_t>> *removed)
{
    std::int64_t reserve = 0;
    if (const HRESULT hr = reserveForWriters(db, stream, folders, &reserve); FAILED(hr))
        return hr;
    const std::int64_t needed = segmentLimit() + reserve;
    auto used = static_cast<std::int64_t>(usage(folder));
    if (used + needed <= m_size)
        return S_OK;
    // The segments holding listed frames, oldest first; a stream's committed segment and later ones
    // are its writer's, and a segment a reader of any process holds stays.
    struct Candidate
    {
        std::int64_t stream, seg, oldest;
    };
    std::vector<Candidate> candidates;
    std::map<std::int64_t, std::int64_t> committedSegs;
    Statement &s = db.cached("SELECT stream, seg, MIN(time) FROM frames GROUP BY stream, seg");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
        candidates.push_back({s.int64(0), s.int64(1), s.int64(2)});
    s.reset();
    if (rc != SQLITE_DONE)
        return db.failure();
    // Files no row lists go first: they hold nothing anyone can read.
    std::map<std::int64_t, std::set<std::int64_t>> listed;
    for (const Candidate &c : candidates)
        listed[c.stream].insert(c.seg);
    for (const auto &[seen, streamFolder] : folders) {
        auto known = committedSegs.find(seen);
        if (known == committedSegs.end())
            known = committedSegs.emplace(seen, committed(seen)).first;
        used -= sweepUnlisted(seen, streamFolder, listed[seen], known->second, holds);
    }
    std::int64_t held = 0;
    std::vector<QByteArray> files;
    // The removed files stay open, locked exclusively, until they are unlinked: a reader of another
    // process that found a frame in one meanwhile waits for its lock and then finds again.
    std::vector<int> locks;
    const auto unlock = [&locks] {
        for (const int fd : locks)
            ::close(fd);
        locks.clear();
    };
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.oldest < b.oldest; });
    for (const Candidate &c : candidates) {
        if (used + needed <= m_size)
            break;
        auto known = committedSegs.find(c.stream);
        if (known == committedSegs.end())
            known = committedSegs.emplace(c.stream, committed(c.stream)).first;
        if (c.seg >= known->second)
            continue;
        const QString file = segmentFile(folders, c.stream, c.seg);
        if (file.isEmpty())
            continue; // a stream this store has not seen: its folder is not known here
        const QByteArray name = QFile::encodeName(file);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (holds.held(c.stream, c.seg) ||
            (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
            // A reader of this process or another is on it: it stays, and so much more may the
            // storage take.
            struct stat st
            {
            };
            if (fd >= 0 && ::fstat(fd, &st) == 0)
                held += static_cast<std::int64_t>(st.st_blocks) * 512;
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const HRESULT hr = dropRows(db, c.stream, c.seg, bumpChanges);
        if (FAILED(hr)) {
            if (fd >= 0)
                ::close(fd);
            break;
        }
        struct stat st
        {
        };
        const std::int64_t freed =
            fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
        used -= freed;
        files.push_back(name);
        if (fd >= 0)
            locks.push_back(fd);
        removed->emplace_back(c.stream, c.seg);
    }
    if (!files.empty()) {
        // The index's log is synced only now and then: the rows' removal must be on the disk before
        // the files go, or a power cut could bring back rows that point at nothing.
        const int wal = ::open(QFile::encodeName(folder + QStringLiteral("/index.db-wal")).constData(),
                               O_RDONLY | O_CLOEXEC);
        const bool synced = wal < 0 || ::fdatasync(wal) == 0; // no log: the rows are in the database
        if (wal >= 0)
            ::close(wal);
        if (!synced) {
            unlock();
            removed->clear();
            // The files stay; their rows are gone from the index either way, and a later sweep
            // reclaims them.
            return kWriteFault;
        }
        faults::check(faults::Operation::RingUnlink);
        for (const QByteArray &name : files)
            ::unlink(name.constData());
        unlock();
    }
    if (used + needed <= m_size)
        return S_OK;
    // What readers hold is not the writers' to give back: only the writers' own segments (and the
    // index) taking the storage's size refuse a new one.
    if (used - held + reserve >= m_size) {
        qCWarning(lcFrameStore) << "Storage" << folder << "is full:" << used << "of" << m_size
                                << "bytes held by segments that are being written, and" << reserve
                                << "kept for the segments other writers are filling";
        return kDiskFull;
    }
    if (held > 0 && used + reserve >= m_size && m_overLog.failed())
        qCInfo(lcFrameStore) << "Storage" << folder << "goes past its size of" << m_size
                             << "bytes by what readers hold:" << held << "bytes -" << m_overLog.covered()
                             << "time(s) since the last report";
    return S_OK;
}
} // namespace nyx::archive
