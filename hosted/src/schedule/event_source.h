#ifndef HOSTED_EVENT_SOURCE_H
#define HOSTED_EVENT_SOURCE_H
/* A source of future events for the idle watcher (idle_watcher.h): a part
   above the schedule (timer.device, the console) that can wake a task at
   a time of its own or from outside the program, registered so that the
   watcher can tell what is still to come, deliver it under virtual time,
   and see a deadlock.

   The watcher calls a source's members from its own thread (no task)
   while no task runs; they must be exact at the moment of the call (under
   the source's own lock), must not block on a task, and may signal tasks
   (Exec's Signal, a reply), whose wake-ups the scheduler holds until the
   batch is delivered (scheduler.h: HoldHandOver). Times are program time
   (program_time.h). A source is registered once and lives for good. */

#include <stdint.h>

namespace hosted::detail {

class EventSource
{
public:
    /* The program time of the source's earliest pending event, kNeverNs
       when none is pending (or none that can come due). */
    virtual int64_t NextDueNs() = 0;
    /* Delivers the source's earliest event if it is due at now_ns or
       earlier, as the source itself would, and says whether it did. */
    virtual bool DeliverDue(int64_t now_ns) = 0;
    /* Whether an event of the source can still come at a time of its own
       (one pending that can come due, or one being delivered now). */
    virtual bool CanStillCome() = 0;
    /* Whether a live source is open: one that may wake a task at any
       moment, at a time that is not the program's to choose (keys from a
       terminal or a pipe). */
    virtual bool LiveOpen() = 0;

protected:
    ~EventSource() = default;
};

/* Where a source stands among those whose events fall due at one time:
   the watcher delivers them in this order, timer requests first, as the
   platform's timer interrupt comes before the input handler. */
enum class EventRank : uint8_t
{
    Timers,
    Keys,
    Count /* not a rank: how many there are */
};

/* Registers source at rank (one source a rank; a second is fatal). Any
   thread, at any time; the watcher sees the source from its next look
   on. True when the watcher delivers the source's events (program time
   is virtual), false when the source delivers its own in real time. */
bool RegisterEventSource(EventSource* source, EventRank rank);

} // namespace hosted::detail

#endif
