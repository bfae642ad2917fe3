// The one wait primitive of the stand-in: Linux futexes on 32-bit atomic
// words, and the small lock built on them.
#include "src/schedule/futex.h"
#include "src/base/sanitizers.h"
#include "src/base/fatal.h"
#include "src/schedule/scheduler.h"

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Usable CPUs, from the affinity mask; 0 until first asked. Re-read every
// kRecheckEvery sleeps, so that a changed affinity is noticed in time.
std::atomic<int> g_cpus{0};
std::atomic<uint32_t> g_sleeps{0};
constexpr uint32_t kRecheckEvery = 4096;

// Tasks that exist, and threads asleep in FutexWait: the difference is
// what may want a CPU. Each sleep moves g_asleep twice, which is small
// beside the futex calls of the sleep; spinners only read it.
std::atomic<int> g_tasks{0};
std::atomic<int> g_asleep{0};

int CountCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

constexpr int kLockSpins = 100;

#ifdef HOSTED_UNDER_TSAN
// ThreadSanitizer runs a signal handler only when the thread is in a call
// it knows; a raw futex sleep is none, so a handler (the console's SIGINT)
// would wait until the sleeper wakes. Under it, sleeps are cut into short
// slices, each ended in a call the sanitizer knows.
const timespec kSlice = {0, 20 * 1000 * 1000};
const timespec* SleepLimit() { return &kSlice; }
void AfterSleep() { usleep(0); }
#else
constexpr const timespec* SleepLimit() { return nullptr; }
inline void AfterSleep() {}
#endif

} // namespace

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected)
{
    if (BlockOnWord(word, expected))
        return;
    HostFutexWait(word, expected);
}

void FutexWake(std::atomic<uint32_t>* word, int count)
{
    // Host threads (those that are no tasks, and tasks while the scheduler
    // is off) sleep on the host's futex; tasks of the one-CPU modes are
    // parked by the scheduler. A waker cannot tell which: it wakes both.
    HostFutexWake(word, count);
    WakeWord(word, count);
}

bool FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns)
{
    return HostFutexWaitUntil(word, expected, deadline_ns);
}

namespace {

// One sleep on the host's futex, for both kinds of wait: the bookkeeping of
// CpusToSpare (the sleeper counts as asleep, timed or not; the CPU count is
// re-read now and then) around the call. Returns 0 or the expected error.
int SleepOnFutex(const char* call, std::atomic<uint32_t>* word, int op, uint32_t expected, const timespec* limit,
                 uint32_t bitset)
{
    if (g_sleeps.fetch_add(1, std::memory_order_relaxed) % kRecheckEvery == kRecheckEvery - 1)
        g_cpus.store(CountCpus(), std::memory_order_relaxed);
    g_asleep.fetch_add(1, std::memory_order_relaxed);
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, expected, limit, nullptr, bitset);
    const int error = r != 0 ? errno : 0;
    g_asleep.fetch_sub(1, std::memory_order_relaxed);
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
    const long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
                           nullptr, 0);
    if (r < 0)
        FatalHost("futex(FUTEX_WAKE_PRIVATE)", errno);
}

bool SpinWorthwhile()
{
    // One task at a time: a spin would only wait for a task that cannot
    // run before the spinner gives the CPU away.
    if (OneAtATime())
        return false;
    int n = g_cpus.load(std::memory_order_relaxed);
    if (n == 0)
    {
        n = CountCpus();
        g_cpus.store(n, std::memory_order_relaxed);
    }
    return n > 1;
}

bool CpusToSpare()
{
    if (!SpinWorthwhile())
        return false;
    const int awake = g_tasks.load(std::memory_order_relaxed) - g_asleep.load(std::memory_order_relaxed);
    return awake <= g_cpus.load(std::memory_order_relaxed);
}

void CountTasks(int delta)
{
    g_tasks.fetch_add(delta, std::memory_order_relaxed);
}

uint64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void FutexLock::LockSlow()
{
    // Spinning pays only while the holder runs and nobody queues: once a
    // locker sleeps (2), every further one would spin in vain behind it.
    if (CpusToSpare())
    {
        for (int i = 0; i < kLockSpins; ++i)
        {
            CpuRelax();
            const uint32_t now = m_Word.load(std::memory_order_relaxed);
            if (now == 2)
                break;
            uint32_t expected = 0;
            if (now == 0 &&
                m_Word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    // 2: held, and someone may sleep; the holder's Unlock then wakes one.
    while (m_Word.exchange(2, std::memory_order_acquire) != 0)
        FutexWait(&m_Word, 2);
}

} // namespace hosted::detail
