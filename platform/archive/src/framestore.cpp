#include "framestore.h"

#include "archive/archivefaults.h"
#include "archiveerrors.h"
#include "crc32c.h"
#include "segmentformat.h"
#include "streamrecovery.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFrameStore, "nyx.archive")

namespace nyx::archive {
namespace {
constexpr std::size_t kMaxFrame = segment::kMaxFrame;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// A find is done again each time the segment of the frame it found turns out removed by another
// process meanwhile; bounded, should that process remove segments faster than this one finds.
constexpr int kFindPasses = 64;

const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS frames(stream INTEGER NOT NULL, time INTEGER NOT NULL, fno INTEGER NOT NULL,
  seq INTEGER NOT NULL, seg INTEGER NOT NULL, off INTEGER NOT NULL, len INTEGER NOT NULL, mask INTEGER NOT NULL,
  PRIMARY KEY(stream, time, fno)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS marks(stream INTEGER NOT NULL, channel INTEGER NOT NULL, time INTEGER NOT NULL,
  fno INTEGER NOT NULL, PRIMARY KEY(stream, channel, time, fno)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS sequences(stream INTEGER NOT NULL, seq INTEGER NOT NULL, start INTEGER NOT NULL,
  first INTEGER, last INTEGER, frames INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT 0,
  subseq INTEGER NOT NULL DEFAULT 0, open INTEGER NOT NULL DEFAULT 1, seg INTEGER NOT NULL DEFAULT 1,
  segend INTEGER NOT NULL DEFAULT 0, nextfno INTEGER NOT NULL DEFAULT 1, PRIMARY KEY(stream, seq));
CREATE TABLE IF NOT EXISTS streamstate(stream INTEGER PRIMARY KEY, changes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS rebuilt(stream INTEGER PRIMARY KEY, seg INTEGER NOT NULL, segend INTEGER NOT NULL,
  nextfno INTEGER NOT NULL);
)";

template <class T> void put(std::uint8_t *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
template <class T> T get(const std::uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void readLocation(Statement &s, FrameLocation *location)
{
    location->time = s.int64(0);
    location->fno = s.int64(1);
    location->seq = s.int64(2);
    location->seg = s.int64(3);
    location->offset = s.int64(4);
    location->length = s.int64(5);
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size, std::int64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}
// Writes the parts back to back at offset, whatever short writes happen on the way.
bool writeAllv(int fd, iovec *parts, int count, std::int64_t offset)
{
    int index = 0;
    while (index < count) {
        const ssize_t n = ::pwritev(fd, parts + index, count - index, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        offset += n;
        auto done = static_cast<std::size_t>(n);
        while (index < count && done >= parts[index].iov_len) {
            done -= parts[index].iov_len;
            ++index;
        }
        if (index < count) {
            parts[index].iov_base = static_cast<std::uint8_t *>(parts[index].iov_base) + done;
            parts[index].iov_len -= done;
        }
    }
    return true;
}

// A file created in the folder is found after a power cut only once the folder itself is synced.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Opens a segment for writing; a segment made here is synced into its folder at once, so that the
// frames a commit makes durable are not left in a file the folder does not list.
int openSegment(const QString &folder, std::int64_t seg, int flags)
{
    const QByteArray path = QFile::encodeName(FrameStore::segmentPath(folder, seg));
    const bool existed = ::access(path.constData(), F_OK) == 0;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd >= 0 && !existed)
        syncFolder(folder);
    return fd;
}
} // namespace

FrameStore::~FrameStore()
{
    // The queued frames are committed before the log's last sync.
    if (m_commits)
        m_commits->stop();
    if (m_checkpoints)
        m_checkpoints->stop();
    closeFiles();
}

HRESULT FrameStore::open(const QString &folder, ChannelFlags flags, std::int64_t size,
                         std::shared_ptr<FrameStore> *store)
{
    std::shared_ptr<FrameStore> s(new FrameStore());
    s->m_folder = folder;
    s->m_space = std::make_unique<StorageSpace>(size);
    s->m_channelFlags = std::move(flags);
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const QString index = folder + QStringLiteral("/index.db");
    // Another process (or store) may be making this index at the same moment: until its log mode is
    // set the new file is empty, and taken for a lost index it would be removed under its maker. The
    // check and the making are done under the folder's own lock; a read-only folder has no maker.
    const int making = ::open(QFile::encodeName(folder + QStringLiteral("/index.lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    while (making >= 0 && ::flock(making, LOCK_EX) != 0 && errno == EINTR) {
    }
    const auto made = qScopeGuard([making] {
        if (making >= 0)
            ::close(making);
    });
    const QFileInfo info(index);
    if ((!info.exists() || info.size() == 0) && QFileInfo(folder).isWritable()) {
        // A log or shared-memory file left beside a missing or empty index belongs to the lost one.
        for (const char *suffix : {"-wal", "-shm"}) {
            if (QFile::exists(index + QLatin1String(suffix))) {
                qCWarning(lcFrameStore)
                    << "Removing" << (index + QLatin1String(suffix)) << "of a missing or empty frame index";
                QFile::remove(index + QLatin1String(suffix));
            }
        }
        if (info.exists())
            QFile::remove(index);
    }
    if (!s->m_db.open(index) || (!s->m_db.readOnly() && !s->m_db.exec(kSchema))) {
        qCWarning(lcFrameStore) << "Frame index" << folder << "cannot be used:" << s->m_db.error();
        return s->m_db.failure();
    }
    // Nothing is written to a read-only storage: no committer, no checkpoints, until it can be
    // written (makeWritable).
    s->m_readOnly = s->m_db.readOnly();
    if (!s->m_readOnly)
        s->startWriting();
    *store = std::move(s);
    return S_OK;
}

void FrameStore::startWriting()
{
    m_checkpoints = std::make_unique<LogCheckpointer>(m_folder);
    m_checkpoints->start(m_db.handle(), m_space->size());
    m_commits = std::make_unique<CommitQueue>(m_db, m_mutex, m_folder);
    m_commits->start();
}

HRESULT FrameStore::makeWritable()
{
    if (!m_readOnly)
        return S_OK;
    // Every use of the index is under m_mutex, so none is running while the connection is swapped;
    // a read-only store has no other connection to it (no checkpoints).
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_readOnly)
        return S_OK;
    if (!m_db.reopenWritable())
        return E_ACCESSDENIED;
    if (!m_db.exec(kSchema)) {
        qCWarning(lcFrameStore) << "Frame index" << m_folder << "cannot be written:" << m_db.error();
        return m_db.failure();
    }
    startWriting();
    m_readOnly = false;
    qCInfo(lcFrameStore) << "Frame index" << m_folder << "can be written again";
    return S_OK;
}

QString FrameStore::segmentPath(const QString &folder, std::int64_t seg)
{
    return folder + QStringLiteral("/seg-%1.dat").arg(seg, 8, 10, QLatin1Char('0'));
}

void FrameStore::closeFiles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.closeFiles(); // a read in progress keeps its file until it is done
}

HRESULT FrameStore::recoverStream(std::int64_t stream, const QString &folder)
{
    if (readOnly())
        return S_OK; // nothing can be repaired here, and readers do not need it
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamFolders[stream] = folder;
    const HRESULT recovered = StreamRecovery(*this).recover(stream, folder);
    if (FAILED(recovered))
        return recovered;
    // A removal cut short may have left a segment file no row lists: its space comes back now.
    std::int64_t seg = 1, segEnd = 0, nextFno = 1;
    position(stream, &seg, &segEnd, &nextFno);
    m_space->sweepUnlisted(m_db, stream, folder, seg, m_holds);
    return S_OK;
}

HRESULT FrameStore::beginSequence(WriterState &state, std::uint64_t startTime)
{
    if (const HRESULT writable = makeWritable(); FAILED(writable))
        return writable;
    const HRESULT recovered = recoverStream(state.stream, state.folder);
    if (FAILED(recovered))
        return recovered;
    const HRESULT room = makeRoom(state.stream, state.folder);
    if (FAILED(room))
        return room;
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction tx(m_db);
    if (!tx.ok())
        return tx.failure();
    position(state.stream, &state.seg, &state.segEnd, &state.nextFno);
    Statement &last = m_db.cached("SELECT COALESCE(MAX(seq), 0) FROM sequences WHERE stream=?1");
    last.bind(1, state.stream);
    if (last.step() != SQLITE_ROW)
        return m_db.failure();
    state.seq = last.int64(0) + 1;
    last.reset();
    Statement &insert = m_db.cached(
        "INSERT INTO sequences(stream, seq, start, seg, segend, nextfno) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, state.stream).bind(2, state.seq).bind(3, static_cast<std::int64_t>(startTime));
    insert.bind(4, state.seg).bind(5, state.segEnd).bind(6, state.nextFno);
    if (insert.step() != SQLITE_DONE || !bumpChanges(state.stream))
        return m_db.failure();
    if (!tx.commit())
        return tx.failure();
    if (!QDir(state.folder).exists()) {
        QDir().mkpath(state.folder);
        syncFolder(m_folder);
    }
    state.fd = openSegment(state.folder, state.seg, 0);
    if (state.fd < 0)
        return errno == ENOSPC ? kDiskFull : errno == EROFS || errno == EACCES ? E_ACCESSDENIED : kWriteFault;
    state.failed = false;
    state.hasFrames = false;
    state.subsequences = 0;
    return S_OK;
}

HRESULT FrameStore::openFrame(WriterState &state, std::size_t firstRecord)
{
    state.frameFd = state.fd;
    state.frameSeg = state.seg;
    state.frameStart = state.segEnd;
    const bool full =
        state.segEnd + static_cast<std::int64_t>(kFrameHeader + firstRecord) > m_space->segmentLimit();
    if (state.segEnd > 0 &&
        (full || (state.segTimed && state.frameTime - state.segFirstTime >= m_space->spanLimit()))) {
        // A new segment: the storage makes room for it first, or is full. The writer's frames are
        // committed first, so that the ring may take every segment before this one.
        if (full && state.segTimed)
            m_space->segmentFilled(state.stream, state.lastTime - state.segFirstTime);
        const HRESULT settled = settle(state, 0);
        if (FAILED(settled))
            return settled;
        const HRESULT room = makeRoom(state.stream, state.folder);
        if (FAILED(room))
            return room;
        const int fd = openSegment(state.folder, state.seg + 1, O_TRUNC);
        if (fd < 0)
            return errno == ENOSPC ? kDiskFull : kWriteFault;
        state.frameFd = fd;
        state.frameSeg = state.seg + 1;
        state.frameStart = 0;
    }
    state.frameOpen = true;
    state.frameBuffer.resize(kFrameHeader);
    state.frameWritten = 0;
    state.frameBytes = 0;
    state.frameCrc = 0;
    state.frameRecords = 0;
    return S_OK;
}

void FrameStore::abandonFrame(WriterState &state)
{
    if (state.frameOpen && state.frameFd != state.fd && state.frameFd >= 0)
        ::close(state.frameFd);
    state.frameOpen = false;
    state.frameFd = -1;
}

HRESULT FrameStore::appendRecord(WriterState &state, std::uint32_t channel, std::uint8_t kind,
                                 const std::uint8_t *bytes, std::uint32_t length)
{
    if (!state.frameOpen) {
        const HRESULT hr = openFrame(state, 12 + std::size_t(length));
        if (FAILED(hr))
            return hr;
    }
    if (kFrameHeader + static_cast<std::size_t>(state.frameBytes) + 12 + length > kMaxFrame)
        return E_INVALIDARG;
    const std::size_t record = 12 + std::size_t(length);
    if (state.frameBuffer.size() - kFrameHeader + record > kFrameBufferBytes) {
        const HRESULT hr = flushRecords(state);
        if (FAILED(hr))
            return hr;
    }
    std::uint8_t head[12];
    put<std::uint32_t>(head, channel);
    head[4] = kind;
    head[5] = head[6] = head[7] = 0;
    put<std::uint32_t>(head + 8, length);
    if (record > kFrameBufferBytes) {
        // Too large to hold: written at its place at once (the caller may reuse its bytes after this).
        iovec parts[2] = {{head, sizeof head}, {const_cast<std::uint8_t *>(bytes), length}};
        const std::int64_t offset =
            state.frameStart + static_cast<std::int64_t>(kFrameHeader) + state.frameWritten;
        if (!writeAllv(state.frameFd, parts, 2, offset))
            return errno == ENOSPC ? kDiskFull : kWriteFault;
        state.frameCrc = crc32c(head, sizeof head, state.frameCrc);
        state.frameCrc = crc32c(bytes, length, state.frameCrc);
        state.frameWritten += static_cast<std::int64_t>(record);
    } else {
        // Copied, the caller may reuse its bytes after this; the CRC is taken in the same pass.
        const std::size_t at = state.frameBuffer.size();
        state.frameBuffer.resize(at + record);
        std::uint8_t *out = state.frameBuffer.data() + at;
        state.frameCrc = crc32cCopy(out, head, sizeof head, state.frameCrc);
        if (length)
            state.frameCrc = crc32cCopy(out + sizeof head, bytes, length, state.frameCrc);
    }
    state.frameBytes += static_cast<std::int64_t>(record);
    ++state.frameRecords;
    return S_OK;
}

HRESULT FrameStore::flushRecords(WriterState &state)
{
    // The buffered records go to their place behind the frame's header, which is written last.
    const std::size_t buffered = state.frameBuffer.size() - kFrameHeader;
    if (!buffered)
        return S_OK;
    if (!writeAll(state.frameFd, state.frameBuffer.data() + kFrameHeader, buffered,
                  state.frameStart + static_cast<std::int64_t>(kFrameHeader) + state.frameWritten))
        return errno == ENOSPC ? kDiskFull : kWriteFault;
    state.frameWritten += static_cast<std::int64_t>(buffered);
    state.frameBuffer.resize(kFrameHeader);
    return S_OK;
}

HRESULT FrameStore::commitFrame(WriterState &state, std::int64_t time,
                                const std::vector<std::uint32_t> &sparseChannels, std::uint64_t mask,
                                std::uint32_t *frameBytes)
{
    if (!state.frameOpen) {
        state.frameTime = time;
        const HRESULT hr = openFrame(state, 0);
        if (FAILED(hr))
            return hr;
    }
    segment::FrameHeader head;
    head.length = static_cast<std::uint32_t>(state.frameBytes);
    head.time = time;
    head.fno = state.nextFno;
    head.crc = state.frameCrc;
    head.records = state.frameRecords;
    std::uint8_t *header = state.frameBuffer.data();
    segment::writeHeader(head, header);
    // The frame is whole in the segment before the index row that points at it is queued. A frame
    // held in the buffer goes in one write, header first: should the process die within it, the
    // header's CRC does not match the payload and no recovery takes the frame. Records written
    // ahead go first, then the header.
    const HRESULT injected = faults::check(faults::Operation::SegmentWrite);
    bool written;
    if (FAILED(injected)) {
        written = false;
    } else if (state.frameWritten == 0) {
        written = writeAll(state.frameFd, header, state.frameBuffer.size(), state.frameStart);
    } else {
        written =
            flushRecords(state) == S_OK && writeAll(state.frameFd, header, kFrameHeader, state.frameStart);
    }
    if (!written) {
        const HRESULT hr = FAILED(injected) ? injected : errno == ENOSPC ? kDiskFull : kWriteFault;
        // Part of the write may have reached the segment: the magic is undone, so that no recovery
        // takes the frame over what an earlier attempt left behind it.
        const std::uint32_t none = 0;
        writeAll(state.frameFd, reinterpret_cast<const std::uint8_t *>(&none), sizeof none, state.frameStart);
        abandonFrame(state);
        return hr;
    }
    const std::int64_t size = static_cast<std::int64_t>(kFrameHeader) + state.frameBytes;
    std::int64_t subsequences = state.subsequences;
    if (!state.hasFrames || time - state.lastTime > kSubsequenceGap)
        ++subsequences;
    std::unique_ptr<PendingCommit> pending;
    if (state.spare.empty()) {
        pending = std::make_unique<PendingCommit>();
    } else {
        pending = std::move(state.spare.back());
        state.spare.pop_back();
        pending->done.store(false, std::memory_order_relaxed);
        pending->result = S_OK;
    }
    pending->stream = state.stream;
    pending->seq = state.seq;
    pending->fno = state.nextFno;
    pending->time = time;
    pending->seg = state.frameSeg;
    pending->offset = state.frameStart;
    pending->size = size;
    pending->subsequences = subsequences;
    pending->channels = sparseChannels;
    pending->mask = mask;
    pending->folder = state.folder;
    state.inFlightBytes += size;
    pending->queued = std::chrono::steady_clock::now();
    // The committer takes frames in queue order, so each stream's rows land in order.
    m_commits->enqueue(pending.get(), state.inFlight.size() + 1);
    state.inFlight.push_back(std::move(pending));
    HRESULT committed = settle(state, kMaxInFlight);
    if (FAILED(committed)) {
        // The index cannot take frames now. The frames answered S_OK before are whole in the segment
        // and are taken into the index when the writer resumes (a new sequence) or by the next
        // recovery; this one is answered with the failure, so its header is undone: no recovery
        // takes it, and a caller that writes it again does not find it twice.
        settle(state, 0);
        const std::uint32_t none = 0;
        writeAll(state.frameFd, reinterpret_cast<const std::uint8_t *>(&none), sizeof none, state.frameStart);
        abandonFrame(state);
        return committed;
    }
    if (state.frameFd != state.fd) {
        ::close(state.fd);
        state.fd = state.frameFd;
        state.seg = state.frameSeg;
    }
    if (state.frameStart == 0 || !state.segTimed) {
        state.segFirstTime = time;
        state.segTimed = true;
    }
    state.frameOpen = false;
    state.frameFd = -1;
    state.segEnd = state.frameStart + size;
    ++state.nextFno;
    state.subsequences = subsequences;
    state.lastTime = state.hasFrames ? std::max(state.lastTime, time) : time;
    state.hasFrames = true;
    if (frameBytes)
        *frameBytes = static_cast<std::uint32_t>(size);
    return S_OK;
}

HRESULT FrameStore::settle(WriterState &state, std::size_t keep)
{
    HRESULT result = S_OK;
    // A frame's result is written before it is marked done.
    while (!state.inFlight.empty()) {
        PendingCommit &oldest = *state.inFlight.front();
        if (!oldest.done.load(std::memory_order_acquire)) {
            // Once a commit has failed, every frame is waited for: its own result is its answer.
            if (state.inFlight.size() <= keep && state.inFlightBytes <= kMaxInFlightBytes && !state.failed &&
                std::chrono::steady_clock::now() - oldest.queued < kMaxLag)
                break;
            m_commits->await(oldest);
        }
        if (FAILED(oldest.result)) {
            if (SUCCEEDED(result))
                result = oldest.result;
            state.failed = true;
        }
        state.inFlightBytes -= oldest.size;
        state.spare.push_back(std::move(state.inFlight.front()));
        state.inFlight.pop_front();
    }
    return result;
}

HRESULT FrameStore::makeRoom(std::int64_t stream, const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamFolders[stream] = folder;
    std::vector<std::pair<std::int64_t, std::int64_t>> removed;
    const HRESULT hr = m_space->makeRoom(
        m_db, m_folder, stream, m_holds, m_streamFolders,
        [this](std::int64_t s) {
            std::int64_t seg = 1, segEnd = 0, nextFno = 1;
            position(s, &seg, &segEnd, &nextFno);
            return seg;
        },
        [this](std::int64_t s) { return bumpChanges(s); }, &removed);
    if (!removed.empty())
        qCInfo(lcFrameStore) << "Removed" << removed.size() << "oldest segment(s) of" << m_folder
                             << "to keep it within" << m_space->size() << "bytes";
    return hr;
}

HRESULT FrameStore::findHeld(std::int64_t stream, const QString &folder, SegmentHold *hold,
                             FrameLocation *location, const std::function<HRESULT()> &locate)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The rows of a removed segment go before its file: a segment found gone twice is missing, not
    // removed meanwhile, and is held as it is (its read reports the missing file).
    std::int64_t gone = -1;
    for (int pass = 1;; ++pass) {
        const HRESULT hr = locate();
        if (hr != S_OK || !hold)
            return hr;
        const bool last = location->seg == gone || pass >= kFindPasses;
        const SegmentHolds::Move moved =
            m_holds.move(lock, hold, stream, segmentPath(folder, location->seg), location->seg, last);
        if (moved == SegmentHolds::Move::Held)
            return S_OK;
        if (moved == SegmentHolds::Move::Gone)
            gone = location->seg;
    }
}

void FrameStore::releaseHold(SegmentHold &hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.release(hold);
}

bool FrameStore::bumpChanges(std::int64_t stream)
{
    Statement &ensure = m_db.cached("INSERT OR IGNORE INTO streamstate(stream) VALUES(?1)");
    ensure.bind(1, stream);
    if (ensure.step() != SQLITE_DONE)
        return false;
    Statement &bump = m_db.cached("UPDATE streamstate SET changes=changes+1 WHERE stream=?1");
    bump.bind(1, stream);
    return bump.step() == SQLITE_DONE;
}

void FrameStore::position(std::int64_t stream, std::int64_t *seg, std::int64_t *segEnd, std::int64_t *nextFno)
{
    // The last sequence with frames holds the committed end; a stream rebuilt without any keeps the
    // position its rebuild found.
    Statement &s =
        m_db.cached("SELECT seg, segend, nextfno FROM (SELECT seg, segend, nextfno, 1 AS k, seq FROM "
                    "sequences WHERE stream=?1 AND frames>0 UNION ALL SELECT seg, segend, nextfno, 0, 0 "
                    "FROM rebuilt WHERE stream=?1) ORDER BY k DESC, seq DESC LIMIT 1");
    s.bind(1, stream);
    if (s.step() == SQLITE_ROW) {
        *seg = s.int64(0);
        *segEnd = s.int64(1);
        *nextFno = s.int64(2);
    } else {
        *seg = 1;
        *segEnd = 0;
        *nextFno = 1;
    }
    s.reset();
}

HRESULT FrameStore::endSequence(WriterState &state)
{
    m_space->writerGone(state.stream);
    abandonFrame(state);
    const HRESULT last = settle(state, 0);
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Transaction tx(m_db);
    if (!tx.ok())
        return tx.failure();
    Statement &close = m_db.cached("UPDATE sequences SET open=0 WHERE stream=?1 AND seq=?2");
    close.bind(1, state.stream).bind(2, state.seq);
    bool ok = close.step() == SQLITE_DONE;
    Statement &drop = m_db.cached("DELETE FROM sequences WHERE stream=?1 AND seq=?2 AND frames=0");
    drop.bind(1, state.stream).bind(2, state.seq);
    ok = ok && drop.step() == SQLITE_DONE;
    ok = ok && bumpChanges(state.stream);
    if (!ok)
        return m_db.failure();
    if (!tx.commit())
        return tx.failure();
    return last;
}

HRESULT FrameStore::findLocked(std::int64_t stream, std::int64_t from, std::int64_t to, bool descending,
                               std::uint32_t channel, bool dense, FrameLocation *location)
{
    if (channel && dense && channel < 64) {
        static const char *const kScans[2] = {
            "SELECT time, fno, seq, seg, off, len FROM frames WHERE stream=?1 AND time>=?2 AND time<=?3 "
            "AND (mask & ?4) != 0 ORDER BY time, fno LIMIT 1",
            "SELECT time, fno, seq, seg, off, len FROM frames WHERE stream=?1 AND time>=?2 AND time<=?3 "
            "AND (mask & ?4) != 0 ORDER BY time DESC, fno DESC LIMIT 1",
        };
        Statement &s = m_db.cached(kScans[descending ? 1 : 0]);
        if (!s.valid())
            return m_db.failure();
        s.bind(1, stream).bind(2, from).bind(3, to).bind(4, static_cast<std::int64_t>(1ULL << channel));
        const int rc = s.step();
        if (rc == SQLITE_ROW)
            readLocation(s, location);
        s.reset();
        return rc == SQLITE_ROW ? S_OK : rc == SQLITE_DONE ? kNotFound : m_db.failure();
    }
    static const char *const kQueries[4] = {
        "SELECT time, fno, seq, seg, off, len FROM frames WHERE stream=?1 AND time>=?2 AND time<=?3 "
        "ORDER BY time, fno LIMIT 1",
        "SELECT time, fno, seq, seg, off, len FROM frames WHERE stream=?1 AND time>=?2 AND time<=?3 "
        "ORDER BY time DESC, fno DESC LIMIT 1",
        "SELECT f.time, f.fno, f.seq, f.seg, f.off, f.len FROM marks m JOIN frames f ON f.stream=m.stream "
        "AND f.time=m.time AND f.fno=m.fno WHERE m.stream=?1 AND m.channel=?4 AND m.time>=?2 AND m.time<=?3 "
        "ORDER BY m.time, m.fno LIMIT 1",
        "SELECT f.time, f.fno, f.seq, f.seg, f.off, f.len FROM marks m JOIN frames f ON f.stream=m.stream "
        "AND f.time=m.time AND f.fno=m.fno WHERE m.stream=?1 AND m.channel=?4 AND m.time>=?2 AND m.time<=?3 "
        "ORDER BY m.time DESC, m.fno DESC LIMIT 1",
    };
    Statement &s = m_db.cached(kQueries[(channel ? 2 : 0) + (descending ? 1 : 0)]);
    if (!s.valid())
        return m_db.failure();
    s.bind(1, stream).bind(2, from).bind(3, to);
    if (channel)
        s.bind(4, static_cast<std::int64_t>(channel));
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
        readLocation(s, location);
        s.reset();
        return S_OK;
    }
    s.reset();
    return rc == SQLITE_DONE ? kNotFound : m_db.failure();
}

HRESULT FrameStore::find(std::int64_t stream, const QString &folder, std::int64_t time, std::uint32_t mode,
                         std::uint32_t channel, bool dense, FrameLocation *location, SegmentHold *hold)
{
    if (mode < 1 || mode > 3)
        return E_INVALIDARG;
    return findHeld(stream, folder, hold, location, [&]() {
        if (mode == 1)
            return findLocked(stream, time, kMax, false, channel, dense, location);
        const HRESULT hr = findLocked(stream, kMin, time, true, channel, dense, location);
        if (mode == 3 && hr == kNotFound)
            return findLocked(stream, time, kMax, false, channel, dense, location);
        return hr;
    });
}

HRESULT FrameStore::findInRange(std::int64_t stream, const QString &folder, std::int64_t from,
                                std::int64_t to, std::uint32_t mode, std::uint32_t channel, bool dense,
                                FrameLocation *location, SegmentHold *hold)
{
    if (mode < 1 || mode > 3)
        return E_INVALIDARG;
    if (from > to)
        return kNotFound;
    return findHeld(stream, folder, hold, location,
                    [&] { return findLocked(stream, from, to, mode == 2, channel, dense, location); });
}

HRESULT FrameStore::readFrame(std::int64_t stream, const QString &folder, const FrameLocation &location,
                              std::vector<std::uint8_t> *frame)
{
    if (location.length < static_cast<std::int64_t>(kFrameHeader) ||
        location.length > static_cast<std::int64_t>(kMaxFrame))
        return kFileCorrupt;
    // The read goes on outside the lock: its own reference keeps the file open should the hold go
    // meanwhile.
    std::shared_ptr<SegmentHolds::File> file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file = m_holds.file(stream, location.seg);
    }
    if (!file) {
        // Nobody here holds the segment: it is opened for this read only.
        const int fd =
            ::open(QFile::encodeName(segmentPath(folder, location.seg)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return kReadFault;
        file = std::make_shared<SegmentHolds::File>(fd);
    }
    segment::FrameHeader header;
    const HRESULT hr = segment::readFrame(file->fd, location.offset, &header, frame);
    if (hr == kReadFault)
        return hr;
    if (FAILED(hr) || static_cast<std::int64_t>(frame->size()) != location.length ||
        header.time != location.time || header.fno != location.fno) {
        qCWarning(lcFrameStore) << "Damaged frame" << location.fno << "at" << location.offset << "in segment"
                                << segmentPath(folder, location.seg);
        frame->clear();
        return kFileCorrupt;
    }
    return S_OK;
}

HRESULT FrameStore::status(std::int64_t stream, StreamStatus *status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *status = StreamStatus();
    // Every frame and every start, stop or repair moves the counter.
    Statement &c = m_db.cached("SELECT COALESCE((SELECT changes FROM streamstate WHERE stream=?1), 0) + "
                               "COALESCE((SELECT SUM(frames) FROM sequences WHERE stream=?1), 0)");
    c.bind(1, stream);
    int rc = c.step();
    if (rc == SQLITE_ROW)
        status->changes = static_cast<std::uint64_t>(c.int64(0));
    else if (rc != SQLITE_DONE)
        return m_db.failure();
    c.reset();
    FrameLocation first, last;
    HRESULT hr = findLocked(stream, kMin, kMax, false, 0, false, &first);
    if (hr == S_OK) {
        hr = findLocked(stream, kMin, kMax, true, 0, false, &last);
        if (FAILED(hr))
            return hr;
        status->start = static_cast<std::uint64_t>(first.time);
        status->end = static_cast<std::uint64_t>(last.time);
    } else if (hr != kNotFound) {
        return hr;
    }
    Statement &s =
        m_db.cached("SELECT COALESCE(SUM(frames>0), 0), COALESCE(SUM(frames), 0), "
                    "COALESCE(SUM(bytes), 0), COALESCE(MAX(open), 0) FROM sequences WHERE stream=?1");
    s.bind(1, stream);
    if (s.step() != SQLITE_ROW)
        return m_db.failure();
    status->sequences = static_cast<std::uint32_t>(s.int64(0));
    status->frames = static_cast<std::uint64_t>(s.int64(1));
    status->bytes = static_cast<std::uint64_t>(s.int64(2));
    status->writing = s.int64(3) != 0;
    s.reset();
    return S_OK;
}

HRESULT FrameStore::sequences(std::int64_t stream, std::vector<ArchiveSequenceRecord> *list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    list->clear();
    Statement &s = m_db.cached("SELECT start, subseq, first, frames, last FROM sequences "
                               "WHERE stream=?1 AND frames>0 ORDER BY seq");
    s.bind(1, stream);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        ArchiveSequenceRecord r{};
        r.startTime = static_cast<std::uint64_t>(s.int64(0));
        r.subsequenceCount = static_cast<std::uint64_t>(s.int64(1));
        r.beginTime = static_cast<std::uint64_t>(s.int64(2));
        r.frameCount = static_cast<std::uint64_t>(s.int64(3));
        r.firstFrameTime = r.beginTime;
        r.lastFrameTime = static_cast<std::uint64_t>(s.int64(4));
        list->push_back(r);
    }
    s.reset();
    return rc == SQLITE_DONE ? S_OK : m_db.failure();
}

HRESULT FrameStore::rangeSize(std::int64_t stream, std::uint64_t from, std::uint64_t to, std::int64_t *size)
{
    const auto clamp = [](std::uint64_t v) {
        return v > static_cast<std::uint64_t>(kMax) ? kMax : std::int64_t(v);
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement &s =
        m_db.cached("SELECT COALESCE(SUM(len), 0) FROM frames WHERE stream=?1 AND time>=?2 AND time<=?3");
    s.bind(1, stream).bind(2, clamp(from)).bind(3, clamp(to));
    if (s.step() != SQLITE_ROW)
        return m_db.failure();
    *size = s.int64(0);
    s.reset();
    return S_OK;
}

HRESULT FrameStore::totals(StorageTotals *totals)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement &s = m_db.cached("SELECT COALESCE(SUM(frames), 0), COALESCE(SUM(bytes), 0), "
                               "COALESCE(SUM(CASE WHEN open THEN bytes ELSE 0 END), 0) FROM sequences");
    if (s.step() != SQLITE_ROW)
        return m_db.failure();
    totals->frames = static_cast<std::uint64_t>(s.int64(0));
    totals->bytes = static_cast<std::uint64_t>(s.int64(1));
    totals->lockedBytes = static_cast<std::uint64_t>(s.int64(2));
    s.reset();
    totals->heldBytes = StorageSpace::heldBytes(m_folder);
    return S_OK;
}

HRESULT FrameStore::deleteStream(std::int64_t stream)
{
    if (const HRESULT writable = makeWritable(); FAILED(writable))
        return writable;
    if (m_commits)
        m_commits->forgetStream(stream);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holds.closeFiles(stream);
    Transaction tx(m_db);
    if (!tx.ok())
        return tx.failure();
    static const char *const kDeletes[] = {
        "DELETE FROM frames WHERE stream=?1", "DELETE FROM marks WHERE stream=?1",
        "DELETE FROM sequences WHERE stream=?1", "DELETE FROM streamstate WHERE stream=?1"};
    for (const char *sql : kDeletes) {
        Statement &d = m_db.cached(sql);
        d.bind(1, stream);
        if (d.step() != SQLITE_DONE)
            return m_db.failure();
    }
    return tx.commit() ? S_OK : tx.failure();
}
} // namespace nyx::archive
