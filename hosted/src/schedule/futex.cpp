// The one wait primitive of the stand-in: the host's futexes (host_futex.h)
// or, for a task of the one-CPU modes, the scheduler's parking, and the
// small lock built on them.
#include "src/schedule/futex.h"
#include "src/base/host_futex.h"
#include "src/schedule/scheduler.h"

namespace hosted::detail {

namespace {

// Tasks that exist: less the sleepers of host_futex.h, what may want a
// CPU. Spinners only read it, so it has a line that nothing else writes.
struct alignas(64) TaskCount
{
    std::atomic<int> n{0};
};
TaskCount g_tasks;

constexpr int kLockSpins = 100;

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
    // On the host in every mode (futex.h says why).
    return HostFutexWaitUntil(word, expected, deadline_ns);
}

bool SpinWorthwhile()
{
    // One task at a time: a spin would only wait for a task that cannot
    // run before the spinner gives the CPU away.
    if (OneAtATime())
        return false;
    return HostCpus() > 1;
}

bool YieldBeforeSleeping()
{
    return !OneAtATime() && HostCpus() <= 1;
}

bool CpusToSpare()
{
    if (!SpinWorthwhile())
        return false;
    const int awake = g_tasks.n.load(std::memory_order_relaxed) - HostSleepers();
    return awake <= HostCpus();
}

void CountTasks(int delta)
{
    g_tasks.n.fetch_add(delta, std::memory_order_relaxed);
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
