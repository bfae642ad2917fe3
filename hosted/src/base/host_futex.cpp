// The host's futex calls (host_futex.h): Linux futexes on 32-bit atomic
// words, with the sleepers' bookkeeping around each sleep.
#include "src/base/host_futex.h"
#include "src/base/fatal.h"
#include "src/base/sanitizers.h"

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace hosted::detail {

SleeperCount g_host_sleepers;

namespace {

// Usable CPUs, from the affinity mask; 0 until first asked. Re-read every
// kRecheckEvery sleeps of a thread, so that a changed affinity is noticed
// in time. Read by every spinner, so on a line that no sleep writes; each
// thread counts its own sleeps, which keeps a shared counter's line from
// moving between the CPUs at every sleep.
struct alignas(64) CpuCount
{
    std::atomic<int> n{0};
};
CpuCount g_cpus;
thread_local uint32_t t_sleeps = 0;
constexpr uint32_t kRecheckEvery = 4096;

int CountCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

#ifdef HOSTED_UNDER_TSAN
// ThreadSanitizer runs a signal handler only when the thread is in a call
// it knows; a raw futex sleep is none, so a handler (the console's SIGINT)
// would wait until the sleeper wakes. Under it, sleeps are cut into short
// slices, each ended in a call the sanitizer knows.
const timespec kSlice = {0, 20 * 1000 * 1000};
const timespec* SleepLimit()
{
    return &kSlice;
}
void AfterSleep()
{
    usleep(0);
}
#else
constexpr const timespec* SleepLimit()
{
    return nullptr;
}
inline void AfterSleep() {}
#endif

// One sleep on the host's futex, for both kinds of wait: the bookkeeping of
// the sleepers (the sleeper counts as asleep, timed or not; the CPU count
// is re-read now and then) around the call. Returns 0 or the expected
// error.
int SleepOnFutex(const char* call, std::atomic<uint32_t>* word, int op, uint32_t expected, const timespec* limit,
                 uint32_t bitset)
{
    if (++t_sleeps % kRecheckEvery == 0)
        g_cpus.n.store(CountCpus(), std::memory_order_relaxed);
    g_host_sleepers.count.fetch_add(1, std::memory_order_relaxed);
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, expected, limit, nullptr, bitset);
    const int error = r != 0 ? errno : 0;
    g_host_sleepers.count.fetch_sub(1, std::memory_order_relaxed);
    if (r != 0 && error != EAGAIN && error != EINTR && error != ETIMEDOUT)
        FatalHost(call, error);
    AfterSleep();
    return error;
}

} // namespace

void HostFutexWait(std::atomic<uint32_t>* word, uint32_t expected)
{
    SleepOnFutex("futex(FUTEX_WAIT_PRIVATE)", word, FUTEX_WAIT_PRIVATE, expected, SleepLimit(), 0);
}

bool HostFutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns)
{
    int64_t until = deadline_ns;
    if (const timespec* limit = SleepLimit())
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t sliced = (now.tv_sec + limit->tv_sec) * int64_t{1000000000} + now.tv_nsec + limit->tv_nsec;
        until = sliced < until ? sliced : until;
    }
    // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time.
    const timespec at = {static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
    return SleepOnFutex("futex(FUTEX_WAIT_BITSET_PRIVATE)", word, FUTEX_WAIT_BITSET_PRIVATE, expected, &at,
                        FUTEX_BITSET_MATCH_ANY) == ETIMEDOUT;
}

void HostFutexWake(std::atomic<uint32_t>* word, int count)
{
    const long r =
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    if (r < 0)
        FatalHost("futex(FUTEX_WAKE_PRIVATE)", errno);
}

int HostCpus()
{
    int n = g_cpus.n.load(std::memory_order_relaxed);
    if (n == 0)
    {
        n = CountCpus();
        g_cpus.n.store(n, std::memory_order_relaxed);
    }
    return n;
}

} // namespace hosted::detail
