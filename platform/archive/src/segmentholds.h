#pragma once
// The segments this process's readers are on, kept from under the ring of every process: the first
// hold of a segment here opens its file and locks it shared (flock); the ring takes a segment's lock
// exclusively, without waiting, before it removes one. A reader holds one segment at a time, that of
// the frame it found, and the last hold of a segment closes its file, so that a removed segment's
// space comes back at once. Used under the store's lock.

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace nyx::archive {
// The segment of the frame a reader holds: the ring does not remove it under the reader.
struct SegmentHold
{
    std::int64_t stream = 0;
    std::int64_t seg = 0;
    bool held = false;
};

class SegmentHolds
{
public:
    // A segment file open for reading: shared by the hold and the reads in progress, closed by the last.
    struct File
    {
        explicit File(int descriptor) : fd(descriptor) {}
        File(const File &) = delete;
        File &operator=(const File &) = delete;
        ~File();
        const int fd;
    };

    // Held: the hold is on the segment now. Gone: the segment's file is gone (its rows too).
    // Waited: a removal was in progress, and was waited for without the store's lock (`lock` is let
    // go and taken again). Either way the hold has not moved and the find is to be done again,
    // unless `last`, which holds the segment as it is (a listed segment whose file is missing: its
    // read reports that).
    enum class Move
    {
        Held,
        Gone,
        Waited,
    };
    Move move(std::unique_lock<std::mutex> &lock, SegmentHold *hold, std::int64_t stream, const QString &path,
              std::int64_t seg, bool last);
    void release(SegmentHold &hold);

    // Whether a reader of this process is on the segment.
    bool held(std::int64_t stream, std::int64_t seg) const { return m_counts.count({stream, seg}) != 0; }
    // The open file of a held segment, for a read (null when nobody here holds it).
    std::shared_ptr<File> file(std::int64_t stream, std::int64_t seg) const;
    // Closes the files of the stream's segments (being deleted), or of all (the folder goes away);
    // a read in progress keeps its file until it is done. The holds stay counted until let go.
    void closeFiles(std::int64_t stream);
    void closeFiles() { m_files.clear(); }

private:
    // Several readers may be on one segment.
    std::map<std::pair<std::int64_t, std::int64_t>, int> m_counts;
    // The files of the segments held here, locked shared; a segment nobody here holds keeps no
    // descriptor.
    std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<File>> m_files;
};
} // namespace nyx::archive
