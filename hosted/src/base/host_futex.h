#ifndef HOSTED_HOST_FUTEX_H
#define HOSTED_HOST_FUTEX_H
/* The host's own futex calls on 32-bit atomic words, which no scheduler
   sees: the wait primitive (futex.h of schedule/) and the scheduler's own
   parking sleep in them. Each sleep keeps the books that tell spinners
   whether CPUs are to spare: the sleepers of the moment, and the usable
   CPUs of the affinity mask, re-read every so many sleeps so that a
   changed affinity is noticed in time. Callable from any thread; nothing
   here allocates. Errors other than the expected ones (EAGAIN, EINTR,
   ETIMEDOUT) are fatal. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* Sleeps while *word == expected; spurious returns are allowed. */
void HostFutexWait(std::atomic<uint32_t>* word, uint32_t expected);
/* HostFutexWait until deadline_ns (HostNowNs nanoseconds, positive) at the
   latest; true when it returned because that time (or a shorter slice of
   it, under ThreadSanitizer) passed. */
bool HostFutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns);
/* Wakes up to count threads asleep on word. */
void HostFutexWake(std::atomic<uint32_t>* word, int count);

/* The usable CPUs (at least 1), from the affinity mask as last read. */
int HostCpus();
/* Threads asleep in HostFutexWait or HostFutexWaitUntil now. On a line
   of its own: every sleep writes it twice, and spinners read it. */
struct alignas(64) SleeperCount
{
    std::atomic<int> count{0};
};
extern SleeperCount g_host_sleepers;
inline int HostSleepers()
{
    return g_host_sleepers.count.load(std::memory_order_relaxed);
}

} // namespace hosted::detail

#endif
