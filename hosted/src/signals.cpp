// Tasks' signals: AllocSignal, FreeSignal, Signal, Wait, SetSignal.
//
// A task's wait object is its record's two words: `received`, the signals
// that arrived (also the futex word the task sleeps on), and `waiting`, the
// mask it sleeps for. Signal ORs into `received` and makes the futex call
// only when the task sleeps for one of the new bits. The sequentially
// consistent pair (waiter: publish `waiting`, then re-read `received`;
// signaller: OR into `received`, then read `waiting`) means that one of the
// two always sees the other, so no wake-up is lost. The OR releases and the
// waiter's claim acquires, so whatever the signaller wrote before Signal is
// visible after Wait.
#include "internal.h"
#include "timer_device_sleep.h"

#include <proto/exec.h>

#include <sched.h>

namespace hosted::detail {

namespace {

// Polls before sleeping, on machines with more than one CPU only, and only
// when the task has signalled another since its last Wait (see
// t_signalled): a reply that comes within a few microseconds then costs no
// futex call.
constexpr int kWaitSpins = 400;
// A task that only receives looks now and then instead, kPollRounds times
// kPollGap pauses apart (a few microseconds): a stream of messages to it
// then needs no futex call to wake it, and what arrived between two looks
// is taken in one batch, without taking the senders' cache lines away from
// them at every message.
constexpr int kPollRounds = 10;
constexpr int kPollGap = 128;

// Whether the calling thread has signalled a task (Signal, PutMsg,
// ReplyMsg) since its last Wait. A task that has just sent a request or a
// reply is likely to be answered within microseconds, so its next Wait
// polls before sleeping; a task that only receives (the end of a stream)
// sleeps at once, so that its senders are not slowed by its polling and
// it takes what arrived in batches.
thread_local bool t_signalled = false;

// Polling adapts to how it fares: after kMissesToStop waits in a row whose
// polling found nothing (timer waits, a partner that is not running), the
// thread sleeps at once, and only every kProbeEvery-th wait polls again to
// find out whether it pays off again.
constexpr unsigned kMissesToStop = 4;
constexpr unsigned kProbeEvery = 16;
thread_local unsigned t_poll_misses = 0;
thread_local unsigned t_waits = 0;

} // namespace

int8 AllocSignalBit(int8 n)
{
    Task* task = CurrentTask();
    TaskRecord* r = RecordOf(task);
    int bit = -1;
    if (n == -1)
    {
        for (int b = 31; b >= 16; --b)
            if (!(task->tc_SigAlloc & (1u << b)))
            {
                bit = b;
                break;
            }
    }
    else if (n >= 0 && n <= 31 && !(task->tc_SigAlloc & (1u << n)))
        bit = n;
    if (bit < 0)
        return -1;
    const uint32 mask = 1u << bit;
    task->tc_SigAlloc |= mask;
    r->received.fetch_and(~mask, std::memory_order_relaxed);
    Account(Resource::Signal, task, +1);
    return static_cast<int8>(bit);
}

void FreeSignalBit(const char* call, int8 n)
{
    Task* task = CurrentTask();
    if (n < 0 || n > 31)
        FatalF(call, task, "signal %d is not a signal number", n);
    if (n < 16)
        FatalF(call, task, "signal %d belongs to the system and cannot be freed", n);
    const uint32 mask = 1u << n;
    if (!(task->tc_SigAlloc & mask))
        FatalF(call, task, "signal %d is not allocated in this task (never allocated, already freed, or "
                           "another task's)", n);
    task->tc_SigAlloc &= ~mask;
    Account(Resource::Signal, task, -1);
}

} // namespace hosted::detail

using namespace hosted::detail;

int8 ExecIFace::AllocSignal(int8 signalNum)
{
    if (ShouldFail(hosted::Fault::SignalAlloc))
        return -1;
    return AllocSignalBit(signalNum);
}

void ExecIFace::FreeSignal(int8 signalNum)
{
    if (signalNum == -1)
        return;
    FreeSignalBit("FreeSignal", signalNum);
}

void ExecIFace::Signal(struct Task* task, uint32 signalSet)
{
    if (!task)
        Fatal("Signal", task, "no task to signal");
    SignalTask(task, signalSet);
}

void hosted::detail::SignalTask(Task* task, uint32 signalSet)
{
    TaskRecord* r = RecordOf(task);
    // Only the signaller that turns a bit on may owe a wake-up for it: a
    // bit already set was turned on by an earlier Signal, which saw the
    // sleeper (and woke it) or was seen by the sleeper's re-check. So a
    // stream of signals to a task that has been woken but not yet run makes
    // one futex call, not one per signal.
    t_signalled = true;
    const uint32 turned_on = signalSet & ~r->received.fetch_or(signalSet, std::memory_order_seq_cst);
    // A task that signals itself is awake (a timer request it completes
    // at the end of its own timed sleep): no wake-up is owed.
    if (turned_on && (r->waiting.load(std::memory_order_seq_cst) & turned_on) && task != CurrentTaskIfAny())
        FutexWake(&r->received, 1);
}

uint32 ExecIFace::Wait(uint32 signalSet)
{
    Task* task = CurrentTask();
    if (signalSet == 0)
        Fatal("Wait", task, "an empty signal mask would wait forever");
    // A bit the caller never allocated is another task's (the port of a
    // timer, the reply port of a message, a thread object's report bit):
    // its signal goes to that task, and this wait would never end. This
    // catches a timer's wait, a synchronous Send and a thread's Create from
    // a task other than the one that built the object, unless the caller
    // happens to hold a bit of the same number itself. One test on the
    // caller's own record.
    if (signalSet & ~task->tc_SigAlloc & 0xFFFF0000u) [[unlikely]]
        FatalWaitForForeignSignal(task, signalSet);
    TaskRecord* r = RecordOf(task);
    const bool answer_expected = t_signalled;
    t_signalled = false;
    if (!(r->received.load(std::memory_order_relaxed) & signalSet))
    {
        bool arrived = false;
        const bool poll = t_poll_misses < kMissesToStop || ++t_waits % kProbeEvery == 0;
        if (poll && SpinWorthwhile())
        {
            if (answer_expected)
                for (int i = 0; i < kWaitSpins && !arrived; ++i)
                {
                    CpuRelax();
                    arrived = (r->received.load(std::memory_order_relaxed) & signalSet) != 0;
                }
            else
                for (int round = 0; round < kPollRounds && !arrived; ++round)
                {
                    for (int i = 0; i < kPollGap; ++i)
                        CpuRelax();
                    arrived = (r->received.load(std::memory_order_relaxed) & signalSet) != 0;
                }
            t_poll_misses = arrived ? 0 : t_poll_misses + (t_poll_misses < kMissesToStop);
        }
        else if (poll)
        {
            // One CPU: polling would only keep the signaller off it, but
            // the task that is to answer (or to send more) may already be
            // runnable: let it run first, and sleep only if that did not
            // bring the signal. Then that task finds this one awake and
            // signals it without a futex call, and a receiver takes what
            // its sender queued in a whole time slice at once.
            sched_yield();
            arrived = (r->received.load(std::memory_order_relaxed) & signalSet) != 0;
            t_poll_misses = arrived ? 0 : t_poll_misses + (t_poll_misses < kMissesToStop);
        }
        if (!arrived)
        {
            task->tc_State = TS_WAIT;
            // The task's pending timer request, if any, ends this sleep
            // at its deadline instead of timer.device's thread.
            TimerSleep timed;
            for (;;)
            {
                r->waiting.store(signalSet, std::memory_order_seq_cst);
                const uint32 now = r->received.load(std::memory_order_seq_cst);
                if (now & signalSet)
                    break;
                timed.Sleep(&r->received, now);
            }
            r->waiting.store(0, std::memory_order_relaxed);
            task->tc_State = TS_RUN;
        }
    }
    // Only the task itself clears its signals, so the bits seen are still
    // there; acquire pairs with the signaller's release.
    return r->received.fetch_and(~signalSet, std::memory_order_acq_rel) & signalSet;
}

uint32 ExecIFace::SetSignal(uint32 newSignals, uint32 signalSet)
{
    TaskRecord* r = RecordOf(CurrentTask());
    uint32 old = r->received.load(std::memory_order_acquire);
    if (signalSet == 0)
        return old;
    while (!r->received.compare_exchange_weak(old, (old & ~signalSet) | (newSignals & signalSet),
                                              std::memory_order_acq_rel, std::memory_order_acquire))
    {
    }
    return old;
}
