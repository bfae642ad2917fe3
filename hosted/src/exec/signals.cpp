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
//
// Before it sleeps, Wait may spin for a while (WaitSpin): a signal that
// comes during the spin costs neither side a futex call nor the wake-up of
// a halted CPU, which on a virtual machine takes tens of microseconds. A
// spin is worth its CPU time only when the signal is due soon, so Wait
// spins only
// - on a machine with CPUs to spare (CpusToSpare), where the task that is
//   to signal need not wait for the spinner's CPU;
// - for an answer: the task has signalled another since its last Wait and
//   that task still runs (it has not gone to sleep since). When the signal
//   had to wake it, the spin also covers the measured cost of a wake-up,
//   so that a pair of tasks that answer each other quickly finds itself
//   both awake after one round, and stays so;
// - never for a task that only receives: while it sleeps, the messages of
//   a fast stream pile up and are taken in one go after one wake-up, which
//   costs less CPU than a look between each two, and a slow stream would
//   be looked for in vain;
// - while spins pay: after a spin in vain (or a covering spin after which
//   the partner had to be woken all the same), the task sleeps at once
//   for a number of waits that doubles with each such spin in a row,
//   before it tries that kind of spin again.
#include "src/exec/task_signals.h"
#include "src/exec/misuse_stops.h"
#include "src/schedule/futex.h"
#include "src/exec/task_records.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/object_registry.h"
#include "src/schedule/scheduler.h"
#include "src/schedule/program_time.h"
#include "src/exec/wait_deadline.h"
#include "src/base/host_clock.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <proto/exec.h>

#include <sched.h>

namespace hosted::detail {

namespace {

// How long an answer may take once the answering task runs.
constexpr uint64_t kAnswerNs = 10000;
// No spin is longer, whatever a wake-up costs.
constexpr uint64_t kMaxSpinNs = 120000;
// Waits that sleep at once after spins in vain: up to this many.
constexpr unsigned kMaxSkip = 64;
// Wake-ups longer than this are preemptions, not the cost of a wake-up.
constexpr uint64_t kMaxWakeNs = 200000;

// The cost of waking a sleeping task, from Signal to the woken task's
// return from its futex sleep: an average over recent wake-ups (each
// woken task adds its own), shared by all tasks since it is the machine's.
// Every spinner reads it: it has a line of its own, written only when the
// average moves by more than 1/64, so that woken tasks do not take the
// line from the spinners of other CPUs at every wake-up.
struct alignas(64) WakeCost
{
    std::atomic<uint32_t> ns{25000};
};
WakeCost g_wake_ns;

void NoteWakeCost(uint64_t ns)
{
    if (ns > kMaxWakeNs)
        return;
    const uint32_t old = g_wake_ns.ns.load(std::memory_order_relaxed);
    const uint32_t next = static_cast<uint32_t>(old - old / 8 + ns / 8);
    const uint32_t moved = next > old ? next - old : old - next;
    if (moved > old / 64)
        g_wake_ns.ns.store(next, std::memory_order_relaxed);
}

// Spins in vain in a row of one kind, and the waits left that sleep at
// once before that kind of spin is tried again.
struct Backoff
{
    unsigned misses = 0;
    unsigned skip = 0;

    void Missed()
    {
        if (misses < 8)
            ++misses;
        skip = (1u << misses) < kMaxSkip ? (1u << misses) : kMaxSkip;
    }
    void Paid() { misses = 0; }
};

// What the calling thread knows of the answer it may be waiting for, and
// how its spins have fared. Only the thread itself touches it.
struct SpinState
{
    // The task signalled last since the last Wait (NULL: none), its sleep
    // count then, and whether the signal had to wake it.
    TaskRecord* partner = nullptr;
    uint32_t partner_sleeps = 0;
    bool woke_partner = false;
    // The last Wait's spin covered a wake-up and the answer came in it:
    // the next signal tells whether that paid (the partner still runs).
    bool covered = false;
    // Spins for a partner that was running at the signal back off apart
    // from the others (those that cover a wake-up, a yield on one CPU): a
    // pair whose covering spin found the partner up must not then sleep
    // at once for an answer that comes in microseconds because earlier
    // covering spins were in vain.
    Backoff answer;
    Backoff other;
};
thread_local SpinState t_spin;

// Where Wait's timed sleeps take their deadlines (wait_deadline.h).
std::atomic<WaitDeadline*> g_lender{nullptr};

void NoteSignalled(TaskRecord* r, bool woke)
{
    SpinState& s = t_spin;
    if (s.covered)
    {
        // A spin that covered a wake-up pays when the partner is still up
        // at the next signal; if it has to be woken again, the pair does
        // not stay awake together and the spin was CPU time for nothing.
        s.covered = false;
        if (woke)
            s.other.Missed();
    }
    s.partner = r;
    s.partner_sleeps = r->sleeps.load(std::memory_order_relaxed);
    s.woke_partner = woke;
}

// Notes the CPU the calling task runs on; a store only when it changed,
// so that a receiver does not take its record's line from its senders.
void NoteCpu(TaskRecord* r)
{
    const int cpu = sched_getcpu();
    if (r->cpu.load(std::memory_order_relaxed) != cpu)
        r->cpu.store(cpu, std::memory_order_relaxed);
}

bool Arrived(TaskRecord* r, uint32 signal_set)
{
    return (r->received.load(std::memory_order_relaxed) & signal_set) != 0;
}

enum class Spun
{
    Arrived,
    InVain,
    NotTried
};

// Spins until a bit of signal_set (the partner's answer) arrives or the
// spin no longer pays; see the top of the file.
Spun WaitSpin(TaskRecord* r, uint32 signal_set, const SpinState& s)
{
    // A partner that last ran on this CPU would only be kept off it. The
    // task sleeps instead: the host then has the chance to wake it on a
    // free CPU, after which the pair spins on two.
    if (s.partner->cpu.load(std::memory_order_relaxed) == r->cpu.load(std::memory_order_relaxed))
        return Spun::NotTried;
    uint64_t limit = kAnswerNs;
    if (s.woke_partner)
        limit += g_wake_ns.ns.load(std::memory_order_relaxed) * 3 / 2;
    if (limit > kMaxSpinNs)
        limit = kMaxSpinNs;
    const uint64_t start = HostNowNs();
    for (;;)
    {
        for (int i = 0; i < 16; ++i)
        {
            CpuRelax();
            if (Arrived(r, signal_set))
                return Spun::Arrived;
        }
        // A partner that went to sleep again will not answer soon.
        if (s.partner->sleeps.load(std::memory_order_relaxed) != s.partner_sleeps)
            return Spun::InVain;
        if (HostNowNs() - start > limit)
            return Spun::InVain;
    }
}

// Sleeps until a bit of signal_set arrives.
void WaitSleep(Task* task, TaskRecord* r, uint32 signal_set)
{
    task->tc_State = TS_WAIT;
    r->sleeps.fetch_add(1, std::memory_order_relaxed);
    // The task's pending timer request, if any, ends this sleep at its
    // deadline instead of timer.device's thread.
    WaitDeadline* lender = SleepsMayBeTimed() ? g_lender.load(std::memory_order_acquire) : nullptr;
    DeadlineLoan loan;
    if (lender)
        lender->Lend(loan);
    TraceWaiting("Wait", signal_set);
    for (;;)
    {
        r->waiting.store(signal_set, std::memory_order_seq_cst);
        const uint32 now = r->received.load(std::memory_order_seq_cst);
        if (now & signal_set)
            break;
        if (!loan.lent)
        {
            FutexWait(&r->received, now);
            continue;
        }
        // Whatever ended the sleep, a request whose time has come is
        // completed now, before Wait looks at the signals: on the platform
        // the device replies at its time, so a task that runs after the
        // deadline finds the reply there together with any signal that
        // woke it.
        FutexWaitUntil(&r->received, now, loan.deadline_ns);
        if (ProgramNowNs() >= loan.deadline_ns)
            lender->Due(loan);
    }
    r->waiting.store(0, std::memory_order_relaxed);
    TraceWaitEnded(task, r->received.load(std::memory_order_relaxed) & signal_set);
    NoteCpu(r);
    task->tc_State = TS_RUN;
    if (const uint32_t sent = r->woken_at.exchange(0, std::memory_order_relaxed))
        NoteWakeCost(static_cast<uint32_t>(HostNowNs()) - sent);
    if (loan.lent)
        lender->GiveBack(loan);
}

} // namespace

void RegisterWaitDeadline(WaitDeadline* lender)
{
    g_lender.store(lender, std::memory_order_release);
}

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
        StopOnMisuse<Misuse::NotASignalNumber>(call, task, int{n});
    if (n < 16)
        StopOnMisuse<Misuse::SystemSignal>(call, task, int{n});
    const uint32 mask = 1u << n;
    if (!(task->tc_SigAlloc & mask))
        StopOnMisuse<Misuse::SignalNotAllocated>(call, task, int{n});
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
        StopOnMisuse<Misuse::NoObject>("Signal", task, "task to signal");
    TraceFlowFrom(TraceFlow::Signal, "Signal", task, signalSet);
    // One task at a time: the bits that are off now are those this
    // Signal turns on.
    TaskRecord* const receiver = RecordOf(task);
    SignalSent(&receiver->memory, signalSet & ~receiver->received.load(std::memory_order_relaxed));
    SignalTask(task, signalSet);
    SwitchPoint(SwitchAt::Signal, StableNameOf(task));
}

TaskRecord* hosted::detail::PostSignal(Task* task, uint32 signalSet, bool skip_if_on)
{
    TaskRecord* r = RecordOf(task);
    // Only the signaller that turns a bit on may owe a wake-up for it: a
    // bit already set was turned on by an earlier Signal, which saw the
    // sleeper (and woke it) or was seen by the sleeper's re-check. So a
    // stream of signals to a task that has been woken but not yet run makes
    // one futex call, not one per signal. Where the caller's lock orders it
    // after the receiver's last look, bits already on need not even be
    // written, which keeps a stream's senders off the receiver's line; the
    // look and the receiver's clearing of its bits are sequentially
    // consistent, so that one of a sender that queued before this look and
    // a receiver that looks at its port after clearing sees the other.
    bool wake = false;
    if (!skip_if_on || (r->received.load(std::memory_order_seq_cst) & signalSet) != signalSet)
    {
        const uint32 turned_on = signalSet & ~r->received.fetch_or(signalSet, std::memory_order_seq_cst);
        // A task that signals itself is awake (a timer request it completes
        // at the end of its own timed sleep): no wake-up is owed.
        wake = turned_on && (r->waiting.load(std::memory_order_seq_cst) & turned_on) && task != CurrentTaskIfAny();
    }
    NoteSignalled(r, wake);
    return wake ? r : nullptr;
}

void hosted::detail::WakeTask(TaskRecord* record)
{
    record->woken_at.store(static_cast<uint32_t>(HostNowNs()) | 1, std::memory_order_relaxed);
    FutexWake(&record->received, 1);
}

void hosted::detail::SignalTask(Task* task, uint32 signalSet)
{
    if (TaskRecord* sleeper = PostSignal(task, signalSet, false))
        WakeTask(sleeper);
}

uint32 ExecIFace::Wait(uint32 signalSet)
{
    Task* task = CurrentTask();
    if (signalSet == 0)
        StopOnMisuse<Misuse::WaitForNothing>("Wait", task);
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
    SpinState& s = t_spin;
    if (!Arrived(r, signalSet))
    {
        NoteCpu(r);
        const bool answer = s.partner && s.partner != r;
        Backoff& backoff = answer && !s.woke_partner ? s.answer : s.other;
        bool arrived = false;
        if (!WaitersMaySpin())
        {
            // One task at a time: the signal can only come once this task
            // gives the CPU away.
        }
        else if (backoff.skip > 0)
            --backoff.skip;
        else if (CpusToSpare())
        {
            if (answer)
            {
                const Spun spun = WaitSpin(r, signalSet, s);
                arrived = spun == Spun::Arrived;
                if (spun == Spun::InVain)
                    backoff.Missed();
                else if (arrived)
                {
                    backoff.Paid();
                    s.covered = s.woke_partner;
                }
            }
        }
        else if (YieldBeforeSleeping())
        {
            // One CPU: spinning would only keep the signaller off it, but
            // the task that is to answer (or to send more) may already be
            // runnable: let it run first, and sleep only if that did not
            // bring the signal. Then that task finds this one awake and
            // signals it without a futex call, and a receiver takes what
            // its sender queued in a whole time slice at once.
            sched_yield();
            arrived = Arrived(r, signalSet);
            if (!arrived)
                backoff.Missed();
            else
                backoff.Paid();
        }
        if (!arrived)
            WaitSleep(task, r, signalSet);
    }
    s.partner = nullptr;
    // Only the task itself clears its signals, so the bits seen are still
    // there; acquire pairs with the signaller's release, and the clearing
    // is sequentially consistent for PostSignal's skip.
    const uint32 got = r->received.fetch_and(~signalSet, std::memory_order_seq_cst) & signalSet;
    SignalsTaken(got);
    SwitchPoint(SwitchAt::Wait, r->sched.stable_id);
    return got;
}

uint32 ExecIFace::SetSignal(uint32 newSignals, uint32 signalSet)
{
    TaskRecord* r = RecordOf(CurrentTask());
    uint32 old = r->received.load(std::memory_order_acquire);
    if (signalSet == 0)
    {
        // A task that polls its signals lets others run between looks.
        SwitchPoint(SwitchAt::SetSignal, r->sched.stable_id);
        return old;
    }
    while (!r->received.compare_exchange_weak(old, (old & ~signalSet) | (newSignals & signalSet),
                                              std::memory_order_seq_cst, std::memory_order_acquire))
    {}
    SignalsTaken(old & signalSet);
    SwitchPoint(SwitchAt::SetSignal, r->sched.stable_id);
    return old;
}
