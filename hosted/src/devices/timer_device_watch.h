#ifndef HOSTED_TIMER_DEVICE_WATCH_H
#define HOSTED_TIMER_DEVICE_WATCH_H
/* What timer.device tells the idle watcher (idle_watcher.h) about its
   pending requests, and how the watcher completes them under virtual
   time. Exact, at the moment of the call: each reads or changes the
   device's state under its lock. Weak, like the other optional parts of
   the stand-in: null in a build without the devices. Callable from any
   thread; the watcher calls them while no task runs. */

#include <stdint.h>

namespace hosted::detail {

/* The deadline of the earliest pending request (timer_device_clock.h's
   nanoseconds), kNeverNs when none is pending. */
int64_t EarliestTimerDeadline() __attribute__((weak));

/* Completes the earliest pending request if its deadline is now_ns or
   earlier, with the device's own completion (its reply signals its
   port's task), and says whether it did. */
bool CompleteEarliestTimer(int64_t now_ns) __attribute__((weak));

/* Whether a request is pending that can come due (one that waits for
   ever, a deadline of kNeverNs, cannot), or is being completed by the
   device's thread now. */
bool TimerRequestsPending() __attribute__((weak));

} // namespace hosted::detail

#endif
