/* The virtual clock and program time (virtual_clock.h, program_time.h).
   The virtual clock is a count of nanoseconds, written by the idle watcher
   alone and read by every task. It is kept in two 32-bit halves under a
   sequence count, so that no 64-bit atomic is needed (a library call on
   32-bit PowerPC, which programs linked by hand do not bring). */

#include "src/schedule/virtual_clock.h"
#include "src/base/host_clock.h"
#include "src/schedule/program_time.h"

#include <hosted/program_clock.h>

namespace hosted::detail {

std::atomic<bool> g_virtual_time{false};

namespace {

std::atomic<uint32_t> g_sequence{0}; /* odd while the watcher writes */
std::atomic<uint32_t> g_high{0}, g_low{0};

// Sequentially consistent throughout (no fences, which ThreadSanitizer
// does not model): a reader that sees a half the writer stored sees the
// count moved on after its first look, and tries again.
void Store(int64_t ns)
{
    const uint64_t bits = static_cast<uint64_t>(ns);
    g_sequence.fetch_add(1);
    g_high.store(static_cast<uint32_t>(bits >> 32));
    g_low.store(static_cast<uint32_t>(bits));
    g_sequence.fetch_add(1);
}

/* One look: false when the watcher was writing meanwhile. */
bool TryLoad(int64_t& ns)
{
    const uint32_t before = g_sequence.load();
    const uint64_t bits = (static_cast<uint64_t>(g_high.load()) << 32) | g_low.load();
    if ((before & 1) || g_sequence.load() != before)
        return false;
    ns = static_cast<int64_t>(bits);
    return true;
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
