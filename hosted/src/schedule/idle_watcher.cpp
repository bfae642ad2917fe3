/* The idle watcher (idle_watcher.h). */

#include "src/schedule/idle_watcher.h"
#include "src/console/break_sources.h"
#include "src/schedule/futex.h"
#include "src/schedule/scheduler.h"
#include "src/base/signal_free_thread.h"
#include "src/startup/startup_hooks.h"
#include "src/exec/task_report.h"
#include "src/devices/timer_device_clock.h"
#include "src/devices/timer_device_watch.h"
#include "src/schedule/virtual_clock.h"
#include "src/base/write_all.h"

#include <algorithm>

#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* Under real time: how often the watcher looks again while idle, for a
   source of breaks that has ended meanwhile. */
constexpr uint64_t kRealTimeRecheckNs = 50 * 1000 * 1000;
/* Under virtual time with a live source of breaks: the real time the
   watcher waits before it moves the clock on by what passed. */
constexpr uint64_t kPaceStepNs = 10 * 1000 * 1000;

int64_t EarliestTimer()
{
    return EarliestTimerDeadline ? EarliestTimerDeadline() : kNeverNs;
}

int64_t NextKey()
{
    return NextScriptedKeyNs ? NextScriptedKeyNs() : kNeverNs;
}

/* Whether something may wake a task at any moment, at a time that is
   not the program's to choose: a live source of breaks, or a task that
   the scheduler has set aside while it runs on in host code. */
bool LiveOutside()
{
    return (ConsoleBreaksLive && ConsoleBreaksLive()) || AnySetAside();
}

/* Whether something outside the waiting tasks can still wake one. */
bool SomethingCanCome()
{
    return (TimerRequestsPending && TimerRequestsPending()) || NextKey() != kNeverNs || LiveOutside();
}

[[noreturn]] void ReportDeadlock()
{
    if (ConsoleStop)
        ConsoleStop();
    /* No task runs, so none is inside stdio: what the program wrote comes
       out before the report. */
    fflush(nullptr);
    static const char line[] = "hosted: no task can run: every task waits, and no timer.device request, "
                               "scripted key or break can wake one\n";
    WriteAll(STDERR_FILENO, line, sizeof line - 1);
    WriteTaskReport(STDERR_FILENO);
    WriteReplayLine();
    _exit(3);
}

/* Real time: the devices and the console work on their own. */
void StepInRealTime(uint64_t idle)
{
    if (!SomethingCanCome() && StillIdle(idle))
        ReportDeadlock();
    WaitWhileIdle(idle, MonotonicNs() + kRealTimeRecheckNs);
}

/* Virtual time: moves the clock on and delivers what is due then. */
void StepInVirtualTime(uint64_t idle)
{
    const int64_t next = std::min(EarliestTimer(), NextKey());
    const int64_t now = VirtualNowNs();
    if (next > now && LiveOutside())
    {
        const uint64_t from = MonotonicNs();
        const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(next - now), kPaceStepNs);
        /* A break (or a task back from host code) that comes meanwhile
           ends the wait, and the tasks run on at the time they left. */
        if (WaitWhileIdle(idle, from + step) || !HoldHandOver(idle))
            return;
        const int64_t passed = static_cast<int64_t>(MonotonicNs() - from);
        AdvanceVirtualClock(next - now > passed ? now + passed : next);
        ReleaseHandOver();
        return;
    }
    if (next == kNeverNs)
    {
        if (!SomethingCanCome() && StillIdle(idle))
            ReportDeadlock();
        WaitWhileIdle(idle, MonotonicNs() + kRealTimeRecheckNs);
        return;
    }
    /* Everything due at next as one batch: the tasks it readies are handed
       the CPU once all of it is delivered, the one the schedule picks
       first. */
    if (!HoldHandOver(idle))
        return;
    AdvanceVirtualClock(next);
    while (CompleteEarliestTimer && CompleteEarliestTimer(next))
    {
    }
    while (RaiseScriptedKey && RaiseScriptedKey(next))
    {
    }
    ReleaseHandOver();
}

void Watch()
{
    pthread_setname_np(pthread_self(), "idle watcher");
    const bool virtual_time = VirtualClockRuns();
    for (;;)
    {
        const uint64_t idle = WaitForIdle();
        if (virtual_time)
            StepInVirtualTime(idle);
        else
            StepInRealTime(idle);
    }
}

} // namespace

void StartIdleWatcher()
{
    ProgramStartNs();
    if (!OneAtATime())
        return;
    if (VirtualTimeChosen())
        EnableVirtualClock();
    StartSignalFreeThread(Watch);
}

} // namespace hosted::detail
