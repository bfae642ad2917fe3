/* The virtual clock and program time (virtual_clock.h, program_time.h).
   The virtual clock is a count of nanoseconds, written by the idle watcher
   alone and read by every task, in two 32-bit halves under a sequence
   count (base/split_value.h), so that no 64-bit atomic is needed. */

#include "src/schedule/virtual_clock.h"
#include "src/base/host_clock.h"
#include "src/base/split_value.h"
#include "src/schedule/program_time.h"

#include <hosted/program_clock.h>

namespace hosted::detail {

std::atomic<bool> g_virtual_time{false};

namespace {

SplitValue g_clock; /* written by the watcher alone */

void Store(int64_t ns)
{
    g_clock.Store(ns);
}

bool TryLoad(int64_t& ns)
{
    return g_clock.TryLoad(ns);
}

int64_t Load()
{
    int64_t ns;
    while (!TryLoad(ns))
    {}
    return ns;
}

} // namespace

int64_t ProgramStartNs()
{
    static const int64_t start = static_cast<int64_t>(HostNowNs());
    return start;
}

int64_t VirtualNowNs()
{
    return Load();
}

int64_t ProgramNowNs()
{
    if (VirtualTime())
        return VirtualNowNs();
    return static_cast<int64_t>(HostNowNs());
}

bool TryProgramNowNs(int64_t& now_ns)
{
    if (!VirtualTime())
    {
        now_ns = static_cast<int64_t>(HostNowNs());
        return true;
    }
    /* A signal handler may have stopped the watcher in the midst of a
       write, in its own thread: then no number of looks succeeds. */
    for (int look = 0; look < 1000; ++look)
        if (TryLoad(now_ns))
            return true;
    return false;
}

void EnableVirtualClock()
{
    Store(ProgramStartNs());
    g_virtual_time.store(true, std::memory_order_release);
}

void AdvanceVirtualClock(int64_t to_ns)
{
    /* One writer: a plain compare suffices. Release: what the watcher did
       before (a reply it is about to queue reads the new time) is seen
       with it. */
    if (to_ns > Load())
        Store(to_ns);
}

} // namespace hosted::detail

hosted::ProgramClock::time_point hosted::ProgramClock::now() noexcept
{
    return time_point(duration(hosted::detail::ProgramNowNs()));
}
