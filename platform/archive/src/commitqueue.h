#pragma once
// The group commit of one storage's index: writers queue the rows of the frames they have written
// whole, and one thread commits whatever is queued in one transaction, after syncing the segment
// bytes the rows list (once per file). A writer that would have to wait commits the queue itself
// when no commit is running.

#include "logging/logthrottle.h"
#include "sqlitedb.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace nyx::archive {
// The index rows of one written frame, waiting for the committer.
struct PendingCommit
{
    std::int64_t stream = 0, seq = 0, fno = 0, time = 0, seg = 0, offset = 0, size = 0, subsequences = 0;
    std::uint64_t mask = 0;              // channels below 64 the frame holds records on
    std::vector<std::uint32_t> channels; // sparse channels, indexed for filtered searches
    QString folder;                      // of the stream: the segment is synced before the commit
    std::chrono::steady_clock::time_point queued;
    std::atomic<bool> done{false}; // set last, after result; read by its writer without the lock
    HRESULT result = S_OK;
};

class CommitQueue
{
public:
    // Commits into `db`, used under `dbMutex` (the store's lock); `folder` names the storage in the log.
    CommitQueue(SqliteDb &db, std::mutex &dbMutex, QString folder);
    ~CommitQueue();
    CommitQueue(const CommitQueue &) = delete;
    CommitQueue &operator=(const CommitQueue &) = delete;

    void start();
    // Commits what is queued and ends the thread.
    void stop();
    // Queues a frame's rows; `inFlight` is how many of its writer's frames wait, this one included.
    void enqueue(PendingCommit *pending, std::size_t inFlight);
    // Returns once `pending` is done (committed, failed or refused).
    void await(const PendingCommit &pending);
    // The stream's segments are going away: its kept descriptor is closed.
    void forgetStream(std::int64_t stream);

private:
    void loop();
    // Commits everything queued in one transaction; entered with m_mutex held (by `lock`) and no
    // commit running, by the committer thread or by a writer that would otherwise wait.
    void commitQueued(std::unique_lock<std::mutex> &lock);
    HRESULT writeBatch(const std::vector<PendingCommit *> &batch);
    // Makes the segment bytes of the batch's frames durable: one fdatasync per file, before the
    // index rows that list them are committed.
    HRESULT syncSegments(const std::vector<PendingCommit *> &batch);

    SqliteDb &m_db;
    std::mutex &m_dbMutex;
    const QString m_folder;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<PendingCommit *> m_pending;
    bool m_stop = false;
    bool m_committing = false; // a batch is being written; only one at a time, in queue order
    bool m_commitNow = false;  // enough is queued to start a batch without waiting for more
    static constexpr std::size_t kBatchFrames = 16;
    static constexpr std::size_t kStartAhead = 4; // a writer this far ahead starts a commit at once
    static constexpr std::chrono::microseconds kBatchDelay{1000};
    std::vector<PendingCommit *> m_batch, m_refused; // of the running commit
    struct SequenceUpdate
    {
        std::int64_t stream, seq, first, last, frames, bytes;
        const PendingCommit *latest;
    };
    std::vector<SequenceUpdate> m_sequenceUpdates; // of the running commit, under m_dbMutex
    QString m_commitError;                         // why the running commit failed
    nyx::logging::LogThrottle m_commitLog;         // of the running commit
    // The segment each stream's commits sync, kept open: a write-back error after the open is
    // reported to this descriptor, not lost to a fresh one. Used by the running commit only.
    struct SyncFile
    {
        std::int64_t seg = 0;
        int fd = -1;
    };
    std::map<std::int64_t, SyncFile> m_syncFiles;
    std::mutex m_syncMutex;
    std::thread m_thread;
    std::map<std::pair<std::int64_t, std::int64_t>, HRESULT> m_failedSequences;
};
} // namespace nyx::archive
