#pragma once
// The frames of one storage: an SQLite index (frames, channel marks, sequences) beside append-only
// segment files per stream. A frame is appended to its segment first and then committed to the
// index in one transaction; the index never points past what was written, and an uncommitted tail
// is cut off when the stream is next recovered.

#include "archive/archiverecords.h"
#include "commitqueue.h"
#include "logcheckpointer.h"
#include "segmentformat.h"
#include "segmentholds.h"
#include "sqlitedb.h"
#include "storagespace.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nyx::archive {
struct FrameLocation
{
    std::int64_t time = 0;
    std::int64_t fno = 0;
    std::int64_t seq = 0;
    std::int64_t seg = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

struct StreamStatus
{
    std::uint64_t changes = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint32_t sequences = 0;
    bool writing = false;
};

struct StorageTotals
{
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lockedBytes = 0; // of the sequences being recorded
    std::uint64_t heldBytes = 0;   // on disk, of the segments readers of any process hold
};

// The bytes of a frame being written, its header first; grows without clearing what it adds.
class FrameBuffer
{
public:
    std::uint8_t *data() { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void resize(std::size_t size)
    {
        if (size > m_capacity) {
            const std::size_t capacity = std::max(size, 2 * m_capacity);
            std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
            if (m_size)
                std::memcpy(grown.get(), m_data.get(), m_size);
            m_data = std::move(grown);
            m_capacity = capacity;
        }
        m_size = size;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// What a writer carries between its calls; owned by the writer, used under the store's lock.
struct WriterState
{
    std::int64_t stream = 0;
    QString folder;
    int fd = -1;
    std::int64_t seg = 0;
    std::int64_t segEnd = 0;
    std::int64_t nextFno = 1;
    std::int64_t seq = 0;
    std::int64_t lastTime = 0;
    std::int64_t subsequences = 0;
    bool hasFrames = false;
    // The time of the first frame of the segment this writer has written into (segTimed), and of
    // the frame being written (set at its start): a segment is closed after a span of time too.
    std::int64_t segFirstTime = 0;
    bool segTimed = false;
    std::int64_t frameTime = 0;
    // The frame being written: its records are copied to the buffer behind the header's place and
    // go to the segment with the header in one write. Records of a large frame go ahead of it, the
    // header then last.
    bool frameOpen = false;
    FrameBuffer frameBuffer;
    std::int64_t frameWritten = 0; // payload bytes already in the segment
    int frameFd = -1;
    std::int64_t frameSeg = 0;
    std::int64_t frameStart = 0;
    std::int64_t frameBytes = 0;
    std::uint32_t frameCrc = 0;
    std::uint32_t frameRecords = 0;
    // Frames handed to the committer and not yet known to be committed, oldest first.
    std::deque<std::unique_ptr<PendingCommit>> inFlight;
    std::int64_t inFlightBytes = 0;
    std::vector<std::unique_ptr<PendingCommit>> spare; // committed ones, to be used again
    // A frame could not be made durable: the writer's position is no longer the committed one,
    // and the next frame needs a new sequence.
    bool failed = false;
};

// The flag of each channel of a stream (0: dense, else sparse), from the catalog.
using ChannelFlags = std::function<std::map<std::uint32_t, std::uint8_t>(std::int64_t stream)>;

class FrameStore
{
public:
    static constexpr std::size_t kFrameHeader = 32;
    static constexpr std::int64_t kSubsequenceGap = 10000000; // 1 s: a longer pause starts a subsequence
    // A writer runs ahead of the durable commits by at most this long, this many frames or bytes: its
    // writes go on while a commit syncs the segments, and a power cut takes at most the frames of
    // the last half second (plus the commit's own time).
    static constexpr std::size_t kMaxInFlight = 4096;
    static constexpr std::int64_t kMaxInFlightBytes = 256LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxLag{500};

    ~FrameStore();
    // Opens the storage's index, creating it when missing. A missing or empty index is made anew
    // and each stream's frames are taken back from its segments at its recovery.
    // The storage is held to `size` bytes as a ring (see StorageSpace).
    static HRESULT open(const QString &folder, ChannelFlags flags, std::int64_t size,
                        std::shared_ptr<FrameStore> *store);

    const QString &folder() const { return m_folder; }
    bool readOnly() const { return m_readOnly; }
    // A store opened read-only (a read-only mount) is opened again for writing once its folder and
    // index can be written: S_OK when it can be written now, else E_ACCESSDENIED. Its readers go on
    // reading; they wait for the moment the index is swapped.
    HRESULT makeWritable();

    // Writer side. beginSequence cuts the stream's segment back to its committed end first.
    HRESULT beginSequence(WriterState &state, std::uint64_t startTime);
    // Writes one record of the open frame (opening it) behind the committed end of the segment.
    HRESULT appendRecord(WriterState &state, std::uint32_t channel, std::uint8_t kind,
                         const std::uint8_t *bytes, std::uint32_t length);
    // Writes the frame's header and hands its index rows to the committer, which commits whatever
    // is queued in one transaction, at once. A writer may run ahead of the committer by at most
    // kMaxInFlight frames: beyond that this waits. S_OK means the frame is whole in its segment
    // (recovery takes such frames into the index should their commit not happen) and no commit
    // has failed; after a failed commit state.failed is set and nothing more is answered S_OK.
    // Channels created with flag 0 are dense (a record in about every frame, like a video channel):
    // filtered searches on them scan the frames. The others get an index of the frames holding them.
    HRESULT commitFrame(WriterState &state, std::int64_t time,
                        const std::vector<std::uint32_t> &sparseChannels, std::uint64_t mask,
                        std::uint32_t *frameBytes);
    // Takes in the results of the writer's commits done so far, without waiting: a failed one sets
    // state.failed.
    void checkCommits(WriterState &state) { settle(state, state.inFlight.size()); }
    // Forgets the open frame; its bytes are overwritten by the next one.
    void abandonFrame(WriterState &state);
    HRESULT endSequence(WriterState &state);
    // Closes sequences left open by a writer that is gone, takes the whole frames it wrote after its
    // last commit into the index and cuts what is left behind them (a torn frame). A stream the index does
    // not know (a new or lost index) is rebuilt from its segments instead; nothing is cut then.
    HRESULT recoverStream(std::int64_t stream, const QString &folder);

    // Reader side. A frame found moves `hold` (when given) to its segment, in the same step, so that
    // no removal comes between; `folder` is the stream's, where its segment files are. A frame whose
    // segment the ring of another process removed meanwhile is not answered: the find is done again.
    HRESULT find(std::int64_t stream, const QString &folder, std::int64_t time, std::uint32_t mode,
                 std::uint32_t channel, bool dense, FrameLocation *location, SegmentHold *hold = nullptr);
    HRESULT findInRange(std::int64_t stream, const QString &folder, std::int64_t from, std::int64_t to,
                        std::uint32_t mode, std::uint32_t channel, bool dense, FrameLocation *location,
                        SegmentHold *hold = nullptr);
    void releaseHold(SegmentHold &hold);
    HRESULT readFrame(std::int64_t stream, const QString &folder, const FrameLocation &location,
                      std::vector<std::uint8_t> *payload);

    HRESULT status(std::int64_t stream, StreamStatus *status);
    HRESULT sequences(std::int64_t stream, std::vector<ArchiveSequenceRecord> *list);
    HRESULT rangeSize(std::int64_t stream, std::uint64_t from, std::uint64_t to, std::int64_t *size);
    HRESULT totals(StorageTotals *totals);
    HRESULT deleteStream(std::int64_t stream);
    // Drops cached file handles (before the storage folder goes away).
    void closeFiles();

    static QString segmentPath(const QString &folder, std::int64_t seg);
    HRESULT openFrame(WriterState &state, std::size_t firstRecord);
    std::int64_t segmentLimit() const { return m_space->segmentLimit(); }
    // A frame's records are buffered up to this many bytes; beyond, they go to the segment ahead of it.
    static constexpr std::size_t kFrameBufferBytes = 4u * 1024 * 1024;

private:
    FrameStore() = default;
    // Sets the writable index up for commits and starts the committer and the checkpoints.
    void startWriting();
    // Reports the writer's committed frames; waits while more than `keep` are in flight, and for
    // all of them once a commit has failed. The first failure among them.
    HRESULT settle(WriterState &state, std::size_t keep);
    friend class StreamRecovery;
    bool bumpChanges(std::int64_t stream);
    HRESULT flushRecords(WriterState &state);
    // Removes the storage's oldest segments (StorageSpace) until a new segment fits.
    HRESULT makeRoom(std::int64_t stream, const QString &folder);
    // Finds with `locate` (under the lock) and moves the hold to the frame's segment, finding again
    // while the segment turns out removed by another process.
    HRESULT findHeld(std::int64_t stream, const QString &folder, SegmentHold *hold, FrameLocation *location,
                     const std::function<HRESULT()> &locate);
    void position(std::int64_t stream, std::int64_t *seg, std::int64_t *segEnd, std::int64_t *nextFno);
    HRESULT findLocked(std::int64_t stream, std::int64_t from, std::int64_t to, bool descending,
                       std::uint32_t channel, bool dense, FrameLocation *location);

    std::mutex m_mutex;
    SqliteDb m_db;
    // Whether m_db is read-only; turns false once, under m_mutex, when the store becomes writable.
    std::atomic<bool> m_readOnly{false};
    // Frames are committed by one thread per store, in batches of whatever the writers queued;
    // the index's log is synced and checkpointed by another. Both run while the store can be written.
    std::unique_ptr<CommitQueue> m_commits;
    std::unique_ptr<LogCheckpointer> m_checkpoints;
    QString m_folder;
    ChannelFlags m_channelFlags;
    SegmentHolds m_holds;                            // under m_mutex
    std::unique_ptr<StorageSpace> m_space;           // under m_mutex
    std::map<std::int64_t, QString> m_streamFolders; // the streams seen, under m_mutex
};
} // namespace nyx::archive
