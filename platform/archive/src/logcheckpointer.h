#pragma once
// The index log of one storage, kept durable and bounded beside the commits: its own thread and
// connection sync the log a few times a second when commits came and checkpoint it in the
// background, so that no commit waits for either.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct sqlite3;

namespace nyx::archive {
class LogCheckpointer
{
public:
    explicit LogCheckpointer(QString folder) : m_folder(std::move(folder)) {}
    ~LogCheckpointer() { stop(); }
    LogCheckpointer(const LogCheckpointer &) = delete;
    LogCheckpointer &operator=(const LogCheckpointer &) = delete;

    // Takes over the log of the writable index connection `db` of a storage of `storageSize` bytes:
    // no automatic checkpoints, commits not synced by themselves, the bounds set and the thread started.
    void start(sqlite3 *db, std::int64_t storageSize);
    void stop();

private:
    static int walHook(void *self, sqlite3 *db, const char *name, int pages);
    void loop();

    const QString m_folder;
    // The log (4 KiB pages) is checkpointed in the background from 4 MiB on, at most every 250 ms;
    // emptied from 16 MiB on; and emptied by the commit itself at 48 MiB, its bound. The log counts
    // in the storage's size: a small storage keeps it smaller (from 1/64 of its size on).
    int m_walCheckpointPages = 1024;
    int m_walTruncatePages = 4096;
    int m_walHardPages = 12288;
    static constexpr std::chrono::milliseconds kCheckpointPause{250};
    static constexpr std::chrono::milliseconds kWalSyncPeriod{250};
    // A commit at the bound waits up to 5 s for a running checkpoint before it goes on regardless.
    static constexpr int kHardCheckpointTries = 500;
    static constexpr std::chrono::milliseconds kHardCheckpointRetry{10};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_checkpointDue = false;
    bool m_walDirty = false; // commits since the log's last sync
    bool m_stopping = false;
};
} // namespace nyx::archive
