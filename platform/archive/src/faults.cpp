/*
 * Lets a caller make chosen operations fail on demand: fail sets the result an operation returns
 * and how many times, killAt makes its next check end the process, and check applies whatever is
 * set. clear resets every fault and the list limit, all under one lock.
 */
#include "archive/archivefaults.h"

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace nyx::archive::faults {
namespace {
struct Fault
{
    HRESULT hr = S_OK;
    int times = 0;
    bool kill = false;
};

std::mutex g_mutex;
std::array<Fault, static_cast<std::size_t>(Operation::Count)> g_faults;
// Lets check skip the lock until a fault is set; it stays set after every count runs out, until
// clear.
std::atomic<bool> g_any{false};
std::atomic<int> g_listLimit{-1};
} // namespace

void fail(Operation operation, HRESULT hr, int times)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[static_cast<std::size_t>(operation)] = Fault{hr, times};
    g_any = true;
}

void shortLists(int limit)
{
    g_listLimit = limit;
}

void clear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults.fill(Fault());
    g_any = false;
    g_listLimit = -1;
}

HRESULT check(Operation operation)
{
    if (!g_any.load(std::memory_order_relaxed))
        return S_OK;
    std::lock_guard<std::mutex> lock(g_mutex);
    Fault &f = g_faults[static_cast<std::size_t>(operation)];
    if (f.kill)
        ::kill(::getpid(), SIGKILL);
    // A count of 0 means no fault, and a negative count is never decremented, so it fails every
    // check. For example, fail(op, hr, 2) makes the next two checks return hr and the third S_OK.
    if (f.times == 0)
        return S_OK;
    if (f.times > 0)
        --f.times;
    return f.hr;
}

void killAt(Operation operation)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The kill flag is tested before the count, so the first check of this operation kills the
    // process.
    g_faults[static_cast<std::size_t>(operation)] = Fault{S_OK, 0, true};
    g_any = true;
}

int listLimit()
{
    return g_listLimit.load();
}
} // namespace nyx::archive::faults
