/* The idle watcher (idle_watcher.h). */

#include "src/schedule/idle_watcher.h"
#include "src/base/fatal.h"
#include "src/base/host_clock.h"
#include "src/base/signal_free_thread.h"
#include "src/schedule/event_source.h"
#include "src/schedule/program_time.h"
#include "src/schedule/scheduler.h"
#include "src/schedule/virtual_clock.h"

#include <algorithm>
#include <atomic>

#include <pthread.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* Under real time: how often the watcher looks again while idle, for a
   source of breaks that has ended meanwhile. */
constexpr uint64_t kRealTimeRecheckNs = 50 * 1000 * 1000;
/* Under virtual time with a live source of breaks: the real time the
   watcher waits before it moves the clock on by what passed. */
constexpr uint64_t kPaceStepNs = 10 * 1000 * 1000;
/* How long a deadlock must last before it is reported: a thread that is
   no task may have let go of a lock that a task waits for, its wake-up of
   that task still to come (the timer device's thread, which takes its
   lock whenever it wakes). */
constexpr uint64_t kConfirmNs = 20 * 1000 * 1000;

constexpr int kRanks = static_cast<int>(EventRank::Count);
/* The registered sources, by rank (event_source.h). */
std::atomic<EventSource*> g_sources[kRanks] = {};
void (*g_on_deadlock)() = nullptr;

/* The earliest event of all sources. */
int64_t NextDue()
{
    int64_t next = kNeverNs;
    for (auto& slot : g_sources)
        if (EventSource* source = slot.load(std::memory_order_acquire))
            next = std::min(next, source->NextDueNs());
    return next;
}

/* Whether something may wake a task at any moment, at a time that is
   not the program's to choose: a live source, or a task that the
   scheduler has set aside while it runs on in host code. */
bool LiveOutside()
{
    for (auto& slot : g_sources)
        if (EventSource* source = slot.load(std::memory_order_acquire); source && source->LiveOpen())
            return true;
    return AnySetAside();
}

/* Whether something outside the waiting tasks can still wake one. */
bool SomethingCanCome()
{
    for (auto& slot : g_sources)
        if (EventSource* source = slot.load(std::memory_order_acquire); source && source->CanStillCome())
            return true;
    return LiveOutside();
}

[[noreturn]] void ReportDeadlock()
{
    g_on_deadlock();
    _exit(3); /* the handler does not return */
}

/* Whether nothing can wake a task, still, kConfirmNs after the scheduler
   became idle at idle. */
bool Stuck(uint64_t idle)
{
    if (SomethingCanCome() || !StillIdle(idle))
        return false;
    if (WaitWhileIdle(idle, HostNowNs() + kConfirmNs))
        return false;
    return !SomethingCanCome() && StillIdle(idle);
}

/* Real time: the devices and the console work on their own. */
void StepInRealTime(uint64_t idle)
{
    if (Stuck(idle))
        ReportDeadlock();
    WaitWhileIdle(idle, HostNowNs() + kRealTimeRecheckNs);
}

/* Virtual time: moves the clock on and delivers what is due then. */
void StepInVirtualTime(uint64_t idle)
{
    const int64_t next = NextDue();
    const int64_t now = VirtualNowNs();
    if (next > now && LiveOutside())
    {
        const uint64_t from = HostNowNs();
        const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(next - now), kPaceStepNs);
        /* A break (or a task back from host code) that comes meanwhile
           ends the wait, and the tasks run on at the time they left. */
        if (WaitWhileIdle(idle, from + step) || !HoldHandOver(idle))
            return;
        const int64_t passed = static_cast<int64_t>(HostNowNs() - from);
        AdvanceVirtualClock(next - now > passed ? now + passed : next);
        ReleaseHandOver();
        return;
    }
    if (next == kNeverNs)
    {
        if (Stuck(idle))
            ReportDeadlock();
        WaitWhileIdle(idle, HostNowNs() + kRealTimeRecheckNs);
        return;
    }
    /* Everything due at next as one batch: the tasks it readies are handed
       the CPU once all of it is delivered, the one the schedule picks
       first. */
    if (!HoldHandOver(idle))
        return;
    AdvanceVirtualClock(next);
    for (auto& slot : g_sources)
        if (EventSource* source = slot.load(std::memory_order_acquire))
            while (source->DeliverDue(next))
            {}
    ReleaseHandOver();
}

void Watch()
{
    pthread_setname_np(pthread_self(), "idle watcher");
    const bool virtual_time = VirtualTime();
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

bool RegisterEventSource(EventSource* source, EventRank rank)
{
    EventSource* empty = nullptr;
    if (!g_sources[static_cast<int>(rank)].compare_exchange_strong(empty, source, std::memory_order_acq_rel))
        Fatal("RegisterEventSource", source, "a source of that rank is registered already");
    return VirtualTime();
}

void StartIdleWatcher(void (*on_deadlock)())
{
    ProgramStartNs();
    if (!OneAtATime())
        return;
    g_on_deadlock = on_deadlock;
    StartSignalFreeThread(Watch);
}

} // namespace hosted::detail
