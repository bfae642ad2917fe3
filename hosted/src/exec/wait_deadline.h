#ifndef HOSTED_WAIT_DEADLINE_H
#define HOSTED_WAIT_DEADLINE_H
/* Timed sleeps of Exec's Wait. A task that sleeps in Wait while its
   timer request is pending may wake itself at the request's deadline,
   instead of being woken by the device's thread: its sleep is a timed
   wait of the wait primitive (futex.h: FutexWaitUntil) that ends at the
   deadline, with the host's default timer slack, and then the sleeper
   has the request completed as the device would complete it.

   The deadline comes from a lender that a device registers with Exec
   (timer.device registers itself on its first open, so the order of
   static initialisation does not matter). Wait asks it only where the
   schedule lets a task time its own sleep (scheduler.h:
   SleepsMayBeTimed). Its members run on the sleeping task's own thread,
   around one Wait's sleep: Lend once as the sleep begins, then at most
   one of Due or GiveBack, and only after a Lend that lent one.
   None of them allocates; each may take only the lender's own lock and
   complete a request (CompleteIO, which may signal tasks). */

#include <stdint.h>

namespace hosted::detail {

/* One sleep's loan, on the sleeper's stack: what the lender lent. */
struct DeadlineLoan
{
    void* lent = nullptr;    /* the lender's (its request), NULL while nothing is lent */
    int64_t deadline_ns = 0; /* program time (program_time.h) */
};

class WaitDeadline
{
public:
    /* Lends the deadline of the calling task's pending request whose
       reply signals it, taking the request off the device's own timing
       for the sleep, into loan; leaves loan.lent NULL when there is none.
       A request that is due already is completed at once (nothing is
       lent then). */
    virtual void Lend(DeadlineLoan& loan) = 0;
    /* The lent deadline has come: completes the request, if it is still
       pending, as the device would (its reply signals its port's task,
       which may be the caller). loan.lent is NULL afterwards. */
    virtual void Due(DeadlineLoan& loan) = 0;
    /* The sleep ended before the deadline: gives a request that is still
       pending back to the device's timing, pending as it was. */
    virtual void GiveBack(DeadlineLoan& loan) = 0;

protected:
    ~WaitDeadline() = default;
};

/* Makes lender the source of Wait's deadlines (one lender; a later call
   replaces it). Any thread; the lender lives for good. */
void RegisterWaitDeadline(WaitDeadline* lender);

} // namespace hosted::detail

#endif
