#pragma once
// The ending of a class's own worker thread: the thread waits on `wake` under `mutex` and returns
// once `stopping` is set.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nyx::archive {
// Tells the thread to stop and waits until it has; a thread never started (or joined already) is
// left alone.
inline void stopWorker(std::mutex &mutex, bool &stopping, std::condition_variable &wake, std::thread &thread)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}
} // namespace nyx::archive
