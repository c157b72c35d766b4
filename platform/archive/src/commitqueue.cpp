#include "commitqueue.h"

#include "archiveerrors.h"
#include "framestore.h"
#include "workerthread.h"

#include <QFile>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcFrameStore)

namespace nyx::archive {
CommitQueue::CommitQueue(SqliteDb &db, std::mutex &dbMutex, QString folder)
    : m_db(db), m_dbMutex(dbMutex), m_folder(std::move(folder))
{
}

CommitQueue::~CommitQueue()
{
    stop();
    for (auto &entry : m_syncFiles)
        ::close(entry.second.fd);
}

void CommitQueue::start()
{
    m_thread = std::thread([this] { loop(); });
}

void CommitQueue::stop()
{
    stopWorker(m_mutex, m_stop, m_wake, m_thread);
}

void CommitQueue::enqueue(PendingCommit *pending, std::size_t inFlight)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(pending);
        // The committer starts a batch once a writer is half-way to its limit or many frames wait;
        // the first frame of a batch only starts its clock.
        if (inFlight >= kStartAhead || m_pending.size() >= kBatchFrames)
            m_commitNow = true;
        wake = m_commitNow || m_pending.size() == 1;
    }
    if (wake)
        m_wake.notify_one();
}

void CommitQueue::await(const PendingCommit &pending)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!pending.done.load(std::memory_order_acquire)) {
        // A writer that has to wait commits the queue itself when no commit is running: on a busy
        // machine the committer thread may take long to be scheduled.
        if (!m_committing && !m_pending.empty())
            commitQueued(lock);
        else
            m_done.wait(lock);
    }
}

void CommitQueue::forgetStream(std::int64_t stream)
{
    std::lock_guard<std::mutex> lock(m_syncMutex);
    const auto it = m_syncFiles.find(stream);
    if (it != m_syncFiles.end()) {
        ::close(it->second.fd);
        m_syncFiles.erase(it);
    }
}

void CommitQueue::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_committing && (m_stop || !m_pending.empty()); });
        if (m_pending.empty())
            return;
        // A few frames of every writer go into one transaction: a commit costs about as much as
        // the rows of several frames.
        m_wake.wait_for(lock, kBatchDelay, [this] { return m_stop || m_commitNow || m_committing; });
        if (m_committing || m_pending.empty())
            continue;
        commitQueued(lock);
    }
}

void CommitQueue::commitQueued(std::unique_lock<std::mutex> &lock)
{
    m_committing = true;
    m_commitNow = false;
    m_commitError.clear();
    m_batch.clear();
    m_refused.clear();
    for (PendingCommit *p : m_pending) {
        // Nothing of a sequence is committed after one of its frames failed: the index must not
        // skip a frame that recovery would then never take back from the segment.
        const auto failed = m_failedSequences.find({p->stream, p->seq});
        if (failed != m_failedSequences.end()) {
            p->result = failed->second;
            m_refused.push_back(p);
        } else {
            m_batch.push_back(p);
        }
    }
    m_pending.clear();
    lock.unlock();
    // The segments first: no index row may reach the disk before the frame it lists.
    HRESULT result = m_batch.empty() ? S_OK : syncSegments(m_batch);
    if (SUCCEEDED(result) && !m_batch.empty())
        result = writeBatch(m_batch);
    if (FAILED(result) && m_commitLog.failed())
        qCWarning(lcFrameStore).noquote()
            << "Committing" << m_batch.size() << "frames to the index of" << m_folder << "failed: 0x"
            << QString::number(static_cast<unsigned>(result), 16) << m_commitError << "-"
            << m_commitLog.covered() << "failed commit(s) since the last report";
    lock.lock();
    for (PendingCommit *p : m_batch) {
        p->result = result;
        p->done.store(true, std::memory_order_release);
        if (FAILED(result))
            m_failedSequences.emplace(std::make_pair(p->stream, p->seq), result);
    }
    for (PendingCommit *p : m_refused)
        p->done.store(true, std::memory_order_release);
    m_committing = false;
    m_done.notify_all();
    if (!m_pending.empty() || m_stop)
        m_wake.notify_one();
}
HRESULT CommitQueue::syncSegments(const std::vector<PendingCommit *> &batch)
{
    std::lock_guard<std::mutex> lock(m_syncMutex);
    // One sync per segment file, whatever number of frames the batch holds in it. A stream's frames
    // come in order, so its descriptor moves on to its newest segment and stays open for the next batch.
    std::vector<const PendingCommit *> files;
    for (const PendingCommit *p : batch) {
        if (std::none_of(files.begin(), files.end(),
                         [p](const PendingCommit *f) { return f->stream == p->stream && f->seg == p->seg; }))
            files.push_back(p);
    }
    for (const PendingCommit *f : files) {
        SyncFile &file = m_syncFiles[f->stream];
        if (file.fd >= 0 && file.seg != f->seg) {
            ::close(file.fd);
            file.fd = -1;
        }
        if (file.fd < 0) {
            file.fd = ::open(QFile::encodeName(FrameStore::segmentPath(f->folder, f->seg)).constData(),
                             O_RDONLY | O_CLOEXEC);
            file.seg = f->seg;
        }
        if (file.fd < 0 || ::fdatasync(file.fd) != 0) {
            const int error = errno;
            m_commitError = QStringLiteral("syncing %1: %2")
                                .arg(FrameStore::segmentPath(f->folder, f->seg),
                                     QString::fromLocal8Bit(std::strerror(error)));
            return fileFailure(error);
        }
    }
    return S_OK;
}

HRESULT CommitQueue::writeBatch(const std::vector<PendingCommit *> &batch)
{
    std::lock_guard<std::mutex> lock(m_dbMutex);
    Transaction tx(m_db);
    if (!tx.ok()) {
        m_commitError = m_db.error();
        return tx.failure();
    }
    // The frames of a sequence arrive in order; its row is updated once per batch with their sum.
    // SQLite's message of a failed statement is gone once the transaction is rolled back.
    const auto failed = [this] {
        m_commitError = QString::fromUtf8(sqlite3_errmsg(m_db.handle()));
        return m_db.failure();
    };
    m_sequenceUpdates.clear();
    for (const PendingCommit *p : batch) {
        Statement &f = m_db.cached("INSERT INTO frames VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        f.bind(1, p->stream).bind(2, p->time).bind(3, p->fno).bind(4, p->seq).bind(5, p->seg);
        f.bind(6, p->offset).bind(7, p->size).bind(8, static_cast<std::int64_t>(p->mask));
        if (f.step() != SQLITE_DONE)
            return failed();
        for (std::uint32_t channel : p->channels) {
            Statement &m = m_db.cached("INSERT OR IGNORE INTO marks VALUES(?1, ?2, ?3, ?4)");
            m.bind(1, p->stream).bind(2, channel).bind(3, p->time).bind(4, p->fno);
            if (m.step() != SQLITE_DONE)
                return failed();
        }
        auto u =
            std::find_if(m_sequenceUpdates.begin(), m_sequenceUpdates.end(),
                         [p](const SequenceUpdate &x) { return x.stream == p->stream && x.seq == p->seq; });
        if (u == m_sequenceUpdates.end()) {
            m_sequenceUpdates.push_back({p->stream, p->seq, p->time, p->time, 0, 0, p});
            u = m_sequenceUpdates.end() - 1;
        }
        u->first = std::min(u->first, p->time);
        u->last = std::max(u->last, p->time);
        ++u->frames;
        u->bytes += p->size;
        u->latest = p;
    }
    for (const SequenceUpdate &u : m_sequenceUpdates) {
        const PendingCommit *p = u.latest;
        Statement &s = m_db.cached(
            "UPDATE sequences SET first=COALESCE(MIN(first, ?3), ?3), last=COALESCE(MAX(last, ?9), ?9), "
            "frames=frames+?10, bytes=bytes+?4, subseq=?5, seg=?6, segend=?7, nextfno=?8 WHERE stream=?1 AND "
            "seq=?2");
        s.bind(1, u.stream).bind(2, u.seq).bind(3, u.first).bind(4, u.bytes).bind(5, p->subsequences);
        s.bind(6, p->seg).bind(7, p->offset + p->size).bind(8, p->fno + 1).bind(9, u.last).bind(10, u.frames);
        if (s.step() != SQLITE_DONE)
            return failed();
    }
    if (tx.commit())
        return S_OK;
    m_commitError = m_db.error();
    return tx.failure();
}

} // namespace nyx::archive
