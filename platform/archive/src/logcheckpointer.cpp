#include "logcheckpointer.h"

#include "sqlitedb.h"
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
void LogCheckpointer::start(sqlite3 *db, std::int64_t storageSize)
{
    sqlite3_wal_autocheckpoint(db, 0);
    // Commits are made durable by the log syncs of this thread (see loop), so that a commit waits
    // for one sync only: its segments'.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // A log that starts over is cut back to this size, so that one burst does not keep its space
    // (the log counts in the storage's size, so a small storage keeps a small one).
    const std::int64_t logLimit = std::clamp<std::int64_t>(storageSize / 16, 1LL << 20, 16LL << 20);
    m_walCheckpointPages = static_cast<int>(std::clamp<std::int64_t>(storageSize / 64 / 4096, 64, 1024));
    m_walTruncatePages = 4 * m_walCheckpointPages;
    m_walHardPages = 12 * m_walCheckpointPages;
    sqlite3_exec(db, QStringLiteral("PRAGMA journal_size_limit=%1").arg(logLimit).toUtf8().constData(),
                 nullptr, nullptr, nullptr);
    sqlite3_wal_hook(db, &LogCheckpointer::walHook, this);
    m_thread = std::thread([this] { loop(); });
}

void LogCheckpointer::stop()
{
    stopWorker(m_mutex, m_stopping, m_wake, m_thread);
}

int LogCheckpointer::walHook(void *self, sqlite3 *db, const char *, int pages)
{
    auto *log = static_cast<LogCheckpointer *>(self);
    {
        std::lock_guard<std::mutex> lock(log->m_mutex);
        log->m_walDirty = true;
    }
    if (pages >= log->m_walHardPages) {
        // The background checkpoints could not keep up (an unpaced writer, a slow disk): this commit
        // waits for a full one, which empties the log, so that it never grows past its bound. A
        // checkpoint of the background thread still copying answers busy at once (only one runs at a
        // time): the commit waits for it to end rather than let the log grow on while the disk is slow.
        for (int tries = 0; tries < kHardCheckpointTries; ++tries) {
            if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) !=
                SQLITE_BUSY)
                break;
            std::this_thread::sleep_for(kHardCheckpointRetry);
        }
        return SQLITE_OK;
    }
    if (pages >= log->m_walCheckpointPages) {
        std::lock_guard<std::mutex> lock(log->m_mutex);
        log->m_checkpointDue = true;
    }
    return SQLITE_OK;
}

void LogCheckpointer::loop()
{
    SqliteDb db;
    if (!db.open(m_folder + QStringLiteral("/index.db")))
        return;
    const QByteArray walPath = QFile::encodeName(m_folder + QStringLiteral("/index.db-wal"));
    int wal = -1;
    // The log is synced here, a few times a second when commits came, rather than by each commit:
    // a commit lists only frames whose segment bytes are synced already, and frames the lost end of
    // the log listed are taken back from their segments by the next recovery.
    // A passive checkpoint copies the log into the database without holding up commits, but with a
    // writer committing all the time it rarely catches up with the log's end, and only a log copied
    // to its end starts over. A log still long after one is emptied with a truncating checkpoint,
    // which waits for the commit running and holds the next ones for its time.
    auto lastCheckpoint = std::chrono::steady_clock::time_point();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (bool last = false; !last;) {
        m_wake.wait_for(lock, kWalSyncPeriod, [this] { return m_stopping; });
        last = m_stopping;
        const bool dirty = m_walDirty;
        m_walDirty = false;
        const auto now = std::chrono::steady_clock::now();
        const bool due = m_checkpointDue && now - lastCheckpoint >= kCheckpointPause;
        if (due)
            m_checkpointDue = false;
        lock.unlock();
        if (dirty) {
            if (wal < 0)
                wal = ::open(walPath.constData(), O_RDONLY | O_CLOEXEC);
            if (wal >= 0 && ::fdatasync(wal) != 0)
                qCWarning(lcFrameStore)
                    << "Syncing the index log of" << m_folder << "failed:" << std::strerror(errno);
        }
        if (due && !last) {
            int logPages = 0, copied = 0;
            sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
            if (logPages >= m_walTruncatePages)
                sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            lastCheckpoint = now;
        }
        lock.lock();
    }
    if (wal >= 0)
        ::close(wal);
}
} // namespace nyx::archive
