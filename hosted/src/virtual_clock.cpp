/* The virtual clock: one atomic count of nanoseconds, written by the idle
   watcher alone and read by every task. */

#include "virtual_clock.h"
#include "futex.h"
#include "scheduler.h"

#include <hosted/program_clock.h>

namespace hosted::detail {

std::atomic<bool> g_virtual_clock{false};

namespace {

std::atomic<int64_t> g_virtual_ns{0};

} // namespace

bool VirtualTimeChosen()
{
    return OneAtATime() && VirtualTime();
}

int64_t ProgramStartNs()
{
    static const int64_t start = static_cast<int64_t>(MonotonicNs());
    return start;
}

int64_t VirtualNowNs()
{
    return g_virtual_ns.load(std::memory_order_acquire);
}

void EnableVirtualClock()
{
    g_virtual_ns.store(ProgramStartNs(), std::memory_order_release);
    g_virtual_clock.store(true, std::memory_order_release);
}

void AdvanceVirtualClock(int64_t to_ns)
{
    /* One writer: a plain compare suffices. Release: what the watcher did
       before (a reply it is about to queue reads the new time) is seen
       with it. */
    if (to_ns > g_virtual_ns.load(std::memory_order_relaxed))
        g_virtual_ns.store(to_ns, std::memory_order_release);
}

} // namespace hosted::detail

hosted::ProgramClock::time_point hosted::ProgramClock::now() noexcept
{
    using namespace hosted::detail;
    const int64_t ns = VirtualClockRuns() ? VirtualNowNs() : static_cast<int64_t>(MonotonicNs());
    return time_point(duration(ns));
}
