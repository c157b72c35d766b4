#pragma once
// The space policy of one storage: a storage is recorded as a ring within the size it was created
// with. Before a new segment would take it past that size, the oldest segments that no writer or
// reader holds are removed, their index rows first (no listed frame ever points at a removed file);
// a storage whose size is taken by segments that cannot be removed refuses new ones (disk full).
// Readers and writers of a storage live in several processes (the server records while the client
// replays): a reader's hold is a shared lock (flock) on the segment file, which a removal must take
// exclusively first, so the ring of every process sees it.

#include "logging/logthrottle.h"
#include "segmentholds.h"
#include "sqlitedb.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace nyx::archive {
class StorageSpace
{
public:
    explicit StorageSpace(std::int64_t size);

    std::int64_t size() const { return m_size; }
    // Segments are a fraction of the storage, so that the ring keeps most of it recorded: an eighth,
    // and with more than two writers a share small enough that the segments they are filling take at
    // most a quarter of it; from 1 MiB (a storage of the smallest size) to 256 MiB. Set anew by
    // makeRoom as writers come and go; read by the writers as they append.
    std::int64_t segmentLimit() const { return m_segmentLimit.load(std::memory_order_relaxed); }
    static std::int64_t segmentLimitFor(std::int64_t size, std::int64_t writers);

    // Segments are also closed after a span of time, so that every stream of the storage keeps about
    // the same span of history: the ring removes the oldest segment of any stream, and a slow stream
    // (audio blocks) would fill one of a size-bound segment over minutes. The span is the shortest one
    // a writer recording now filled a segment in (by size); none known: no limit. Writers of this
    // process report theirs; a stream's entry goes with its writer.
    std::int64_t spanLimit() const { return m_spanLimit.load(std::memory_order_relaxed); }
    void segmentFilled(std::int64_t stream, std::int64_t span);
    void writerGone(std::int64_t stream);

    // Bytes the files below the folder take on the disk.
    static std::uint64_t usage(const QString &folder);
    // Bytes the segment files below the folder take on the disk that readers of any process hold now
    // (locked shared): the ring cannot remove them, and the storage may exceed its size by them.
    static std::uint64_t heldBytes(const QString &folder);

    // The first hold of a segment in a process opens its file and locks it shared (the lock belongs to
    // that open file, and lives as long as it stays open).
    enum class FileHold
    {
        Locked,   // *fd is the file, locked; -1 when it cannot be opened for another reason than its removal
        Gone,     // removed since its frame was found: so are the frame's rows
        Removing, // a ring is removing it now: *fd is open, for awaitRemoval
    };
    static FileHold lockSegment(const QString &path, int *fd);
    // Waits, without any lock of the store held, until the removal that made lockSegment answer
    // Removing is over (its rows are gone or, should it have failed, kept), and closes the file.
    static void awaitRemoval(int fd);

    // The folders of the streams this store has seen: the segments of the others are not known here.
    using StreamFolders = std::map<std::int64_t, QString>;
    // The committed segment of a stream: it and later ones are a writer's, never removed.
    using CommittedSegment = std::function<std::int64_t(std::int64_t stream)>;
    // Makes room in the storage below `folder` for a new segment of `stream`; called with the index's
    // lock held. The segments the other writers are filling count as full: what they still take is
    // kept free for them. S_OK when the storage has room below its size (or the removals left it
    // below its size, then the new segment may take it past by at most one segment), and also when
    // what keeps it above are segments readers hold: recording never stops for readers, the storage
    // then exceeds its size by what they hold. kDiskFull when nothing more can be removed and the
    // writers' own segments take the storage's size. `removed` gets the (stream, segment) of
    // each removed file.
    // `holds`: the segments this process's readers are on. Segment files no row lists are swept first
    // (sweepUnlisted).
    HRESULT makeRoom(SqliteDb &db, const QString &folder, std::int64_t stream, const SegmentHolds &holds,
                     const StreamFolders &folders, const CommittedSegment &committed,
                     std::function<bool(std::int64_t)> bumpChanges,
                     std::vector<std::pair<std::int64_t, std::int64_t>> *removed);

    // Removes the segment files of a stream (in `folder`) that no index row lists and that are not its
    // writer's (below its committed segment), nor held: a removal cut short between the commit of
    // its rows and the unlink (the process killed, the power gone) leaves such a file, which nothing
    // lists and nothing reads, yet it takes the storage's space. The bytes freed.
    std::int64_t sweepUnlisted(SqliteDb &db, std::int64_t stream, const QString &folder,
                               std::int64_t committed, const SegmentHolds &holds);

private:
    std::int64_t sweepUnlisted(std::int64_t stream, const QString &folder,
                               const std::set<std::int64_t> &listed, std::int64_t committed,
                               const SegmentHolds &holds);
    // Drops the index rows of one segment (frames, marks, the sequence figures) in one transaction.
    HRESULT dropRows(SqliteDb &db, std::int64_t stream, std::int64_t seg,
                     const std::function<bool(std::int64_t)> &bumpChanges);

    // The bytes the other writers' segments may still take, and the segment limit for their number.
    HRESULT reserveForWriters(SqliteDb &db, std::int64_t stream, const StreamFolders &folders,
                              std::int64_t *reserve);

    std::int64_t m_size;
    std::atomic<std::int64_t> m_segmentLimit;
    nyx::logging::LogThrottle m_overLog; // past the size by what readers hold
    mutable std::mutex m_spansMutex;     // the writers' own: taken without the store's lock
    std::map<std::int64_t, std::int64_t> m_filledSpans;
    std::atomic<std::int64_t> m_spanLimit{std::numeric_limits<std::int64_t>::max()};
    void updateSpanLimit(); // under m_spansMutex
};
} // namespace nyx::archive
