#include "segmentholds.h"

#include "storagespace.h"

#include <unistd.h>

namespace nyx::archive {
SegmentHolds::File::~File()
{
    if (fd >= 0)
        ::close(fd);
}

SegmentHolds::Move SegmentHolds::move(std::unique_lock<std::mutex> &lock, SegmentHold *hold,
                                      std::int64_t stream, const QString &path, std::int64_t seg, bool last)
{
    if (hold->held && hold->stream == stream && hold->seg == seg)
        return Move::Held;
    if (!held(stream, seg)) {
        // The first hold here locks the file, so that the rings of other processes leave it too.
        int fd = -1;
        const StorageSpace::FileHold file = StorageSpace::lockSegment(path, &fd);
        if (file == StorageSpace::FileHold::Removing) {
            if (!last) {
                // The removal waits for nothing of this process; this store's writers and readers do
                // not wait for it.
                lock.unlock();
                StorageSpace::awaitRemoval(fd);
                lock.lock();
                return Move::Waited;
            }
            ::close(fd);
            fd = -1;
        } else if (file == StorageSpace::FileHold::Gone && !last) {
            return Move::Gone;
        }
        if (fd >= 0)
            m_files[{stream, seg}] = std::make_shared<File>(fd);
    }
    ++m_counts[{stream, seg}];
    release(*hold);
    *hold = SegmentHold{stream, seg, true};
    return Move::Held;
}

void SegmentHolds::release(SegmentHold &hold)
{
    // The last hold of a segment here closes its file (once a read in progress is done with it).
    if (hold.held) {
        const auto it = m_counts.find({hold.stream, hold.seg});
        if (it != m_counts.end() && --it->second <= 0) {
            m_counts.erase(it);
            m_files.erase({hold.stream, hold.seg});
        }
    }
    hold.held = false;
}

std::shared_ptr<SegmentHolds::File> SegmentHolds::file(std::int64_t stream, std::int64_t seg) const
{
    const auto it = m_files.find({stream, seg});
    return it == m_files.end() ? nullptr : it->second;
}

void SegmentHolds::closeFiles(std::int64_t stream)
{
    for (auto it = m_files.begin(); it != m_files.end();)
        it = it->first.first == stream ? m_files.erase(it) : std::next(it);
}
} // namespace nyx::archive
