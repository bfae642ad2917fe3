#ifndef HOSTED_FUTEX_H
#define HOSTED_FUTEX_H
/* The wait primitive under every wait of the stand-in: a futex word that a
   thread sleeps on, the heuristics that decide whether a waiter spins
   first, and the small lock built on it (port queues, semaphores'
   ownership). Callable from any thread, also from threads that are no
   tasks; nothing here allocates. A thread blocks only in FutexWait,
   FutexWaitUntil and FutexLock::Lock. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* The futex word of a thread. Waits while *word == expected; wakes up to
   count waiters. Spurious returns are allowed; errors other than the
   expected ones are fatal. A thread inside FutexWait or FutexWaitUntil
   counts as asleep for CpusToSpare (host_futex.h). Under the scheduler of the one-CPU modes (scheduler.h), a
   task that holds the CPU waits by giving the CPU away until a FutexWake
   of word: these two are the one wait primitive under every wait of the
   stand-in. */
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected);
void FutexWake(std::atomic<uint32_t>* word, int count);
/* FutexWait until deadline_ns (HostNowNs nanoseconds, positive) at the
   latest; true when it returned because that time (or a shorter slice of
   it) passed. It sleeps on the host's futex in every mode, not through the
   scheduler of the one-CPU modes: the scheduler parks a task until a
   FutexWake and has no deadline to wake it at. So its callers are threads
   that are no tasks (timer.device's), a task whose sleep may be timed
   (scheduler.h: SleepsMayBeTimed, Exec's Wait under the host schedule), and
   the console's bounded wait at the program's end, which holds the CPU
   while it waits. */
bool FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns);
/* True when more than one CPU is usable (re-checked now and then). Spins
   before sleeping happen only then. */
bool SpinWorthwhile();
/* True when tasks run in parallel (the host schedule) on one usable CPU:
   a task about to sleep for what another task is to do (a signal, a
   semaphore's release) yields the CPU once first, since that task may be
   runnable, waiting for this very CPU; if it then does it, neither side
   makes a futex call. */
bool YieldBeforeSleeping();
/* True when a spinning thread takes no CPU from a task that could run:
   more than one CPU is usable and the tasks that are not asleep in
   FutexWait do not outnumber the usable CPUs. Threads that are no tasks
   are not seen. */
bool CpusToSpare();
/* A task record was made (+1) or its task ended (-1), for CpusToSpare. */
void CountTasks(int delta);
/* One pause instruction of a spin loop. */
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    asm volatile("" ::: "memory");
#endif
}

/* A small lock for short critical sections (port queues, semaphores'
   ownership): 0 free, 1 held, 2 held with sleepers. On a machine with
   CPUs to spare a locker spins a little, reading only, while the lock is
   merely held; once others sleep on it (2), or no CPU is free, it sleeps
   on the futex at once, in turn behind them. Allocates nothing; may be
   used in static storage (constant-initialised). Unlocking is the last
   access to the lock's memory, so the memory may be freed by whoever
   takes the lock next. */
class FutexLock
{
public:
    constexpr FutexLock() = default;
    FutexLock(const FutexLock&) = delete;
    FutexLock& operator=(const FutexLock&) = delete;

    void Lock()
    {
        uint32_t expected = 0;
        if (!m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
    }
    bool TryLock()
    {
        uint32_t expected = 0;
        return m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void Unlock()
    {
        if (m_Word.exchange(0, std::memory_order_release) == 2)
            FutexWake(&m_Word, 1);
    }

private:
    void LockSlow();
    std::atomic<uint32_t> m_Word{0};
};

/* RAII holder of a FutexLock, or of another lock with Lock and Unlock. */
template <typename Lockable>
class LockGuard
{
public:
    explicit LockGuard(Lockable& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~LockGuard() { m_Lock.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lockable& m_Lock;
};

} // namespace hosted::detail

#endif
