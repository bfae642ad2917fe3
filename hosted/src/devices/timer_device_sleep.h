#ifndef HOSTED_TIMER_DEVICE_SLEEP_H
#define HOSTED_TIMER_DEVICE_SLEEP_H
/* A task that sleeps in Wait while its timer request is pending wakes
   itself at the request's deadline, instead of being woken by
   timer.device's thread.

   The request is the last TR_ADDREQUEST the calling thread sent, if it is
   still pending and its reply port signals the calling task (replies to
   a port that another task waits on keep the device's order). For the
   sleep it leaves the device's deadline heap: the
   thread that serves the heap neither wakes for it nor completes it. The
   sleeper's own timed futex wait ends at the deadline (with the host's
   default timer slack, as any timed wait of a host thread), and the
   sleeper completes the request itself: it is replied to its port as if
   the device had done it, and everything else (CheckIO, AbortIO from any
   task, WaitIO) behaves as before. A sleep that ends earlier (another
   signal) gives the request back to the heap, pending as it was.

   Only Exec's Wait uses it, on the task's own thread, around its sleeps;
   an object lives for one Wait and is not shared. Allocates nothing. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

struct TimerSlot;

class TimerSleep
{
public:
    /* Takes the calling thread's pending request off the heap (completes
       it at once if it is due). */
    TimerSleep();
    /* Gives a request that is still pending back to the heap. */
    ~TimerSleep();
    TimerSleep(const TimerSleep&) = delete;
    TimerSleep& operator=(const TimerSleep&) = delete;

    /* FutexWait(word, expected), until the request's deadline at the
       latest; at the deadline completes the request (its reply then
       signals the port's task). */
    void Sleep(std::atomic<uint32_t>* word, uint32_t expected);

private:
    TimerSlot* m_Slot = nullptr; /* the request this sleep times, or NULL */
    int64_t m_Deadline = 0;
};

} // namespace hosted::detail

#endif
