/* timer.device: TR_ADDREQUEST and TR_GETSYSTIME on the units
   UNIT_MICROHZ, UNIT_VBLANK (relative times), UNIT_WAITUNTIL (an absolute
   system time), UNIT_ECLOCK and UNIT_WAITECLOCK (E-clock ticks, relative
   and absolute), and its "main" interface.

   Every pending request of every task waits in one deadline heap
   (timer_device_heap.h), under one lock, except the one that its sender
   times itself while it sleeps in Wait (the device lends its deadline to
   the sleep, exec/wait_deadline.h), and one thread serves the heap:
   it sleeps on a futex word (futex.h) until the earliest deadline (an
   absolute CLOCK_MONOTONIC time, with a timer slack of 1 ns), completes
   whatever is due, and sleeps again. A sender wakes it only when its
   request became the earliest one and the thread would sleep past it; an
   abort never wakes it (the thread finds nothing due and sleeps on). A
   request that is due when it is sent completes at once in the sender.
   Under virtual time there is no such thread: the idle watcher moves the
   clock to the earliest deadline and completes the requests due then
   (the device is a source of its events, schedule/event_source.h).
   On its first open the device registers itself as both.
   Nothing on the paths of SendIO and AbortIO allocates: the slot of a
   request (timer_slot.h) and its room in the heap are made when it
   opens. CompleteIO is never called under the device's lock, so the
   replies may take Exec's locks in any order. */

#include "src/devices/timer_device.h"
#include "src/exec/misuse_stops.h"
#include "src/devices/timer_slot.h"
#include "src/devices/timer_device_clock.h"
#include "src/devices/timer_device_heap.h"
#include "src/exec/device_driver.h"
#include "src/exec/wait_deadline.h"
#include "src/schedule/event_source.h"
#include "src/schedule/futex.h"
#include "src/schedule/program_time.h"
#include "src/exec/task_records.h"
#include "src/trace/trace.h"

#include <devices/timer.h>
#include <interfaces/timer.h>

#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>

namespace hosted::detail {

namespace {

char device_name[] = "timer.device";
char interface_name[] = "main";

Device timer_base = {{{nullptr, nullptr, NT_DEVICE, 0, device_name}, 0, 0, 0, 0, 53, 1, nullptr, 0, 0}};
TimerIFace timer_interface = {{{{nullptr, nullptr, NT_INTERFACE, 0, interface_name},
                                &timer_base.dd_Library,
                                0,
                                1,
                                0,
                                0,
                                0,
                                0,
                                nullptr,
                                nullptr,
                                0,
                                0}}};

constexpr size_t kSlotsPerChunk = 64;
/* The thread never sleeps longer than this at once, so that a far deadline
   needs no care about the clock's range. */
constexpr int64_t kLongestSleepNs = int64_t{3600} * 1000000000;

struct TimerState
{
    FutexLock lock;
    /* The thread sleeps on this word; a sender that must wake it bumps it. */
    std::atomic<uint32_t> wake{0};
    DeadlineHeap heap;
    TimerSlot* pool = nullptr; /* free slots, linked by next */
    size_t slots_made = 0;
    std::vector<std::unique_ptr<TimerSlot[]>> chunks;
    /* Slots of requests made by copying an open request; filled on a
       copy's first use, emptied when it closes or its address opens anew. */
    std::unordered_map<const IORequest*, TimerSlot*> copies;
    /* When the thread wakes next: its deadline while it sleeps, INT64_MIN
       while it is awake and looks at the heap before sleeping again. */
    int64_t sleeping_until = INT64_MIN;
    /* Requests the thread has taken off the heap and not yet completed. */
    size_t completing = 0;
};

/* The last request this thread sent with TR_ADDREQUEST; its slot's
   sender is then the address of this variable (one per thread). Pooled
   slots stay valid memory, so a stale pointer is only compared. */
thread_local TimerSlot* t_sent = nullptr;

/* Made once and never destroyed: the thread runs until the program ends,
   also while static destructors run. */
TimerState& State()
{
    static TimerState* const state = new TimerState;
    return *state;
}

void Recycle(TimerState& s, TimerSlot* slot)
{
    slot->request = nullptr;
    slot->next = s.pool;
    s.pool = slot;
}

TimerSlot* NewSlot(TimerState& s, IORequest* io, uint32_t unit)
{
    if (!s.pool)
    {
        s.heap.Reserve(s.slots_made + kSlotsPerChunk);
        s.chunks.emplace_back(new TimerSlot[kSlotsPerChunk]);
        for (size_t i = kSlotsPerChunk; i-- > 0;)
            Recycle(s, &s.chunks.back()[i]);
        s.slots_made += kSlotsPerChunk;
    }
    TimerSlot* slot = s.pool;
    s.pool = slot->next;
    slot->next = nullptr;
    slot->request = io;
    slot->heap_index = kNotQueued;
    slot->unit_number = unit;
    slot->unit.unit_OpenCnt = 1;
    return slot;
}

/* The slot of io; with make, a copy of an open request gets one. NULL:
   io is not open here. Under the lock. */
TimerSlot* SlotOf(TimerState& s, IORequest* io, bool make)
{
    auto* slot = reinterpret_cast<TimerSlot*>(io->io_Unit);
    if (slot && slot->request == io)
        return slot;
    if (!s.copies.empty())
    {
        const auto it = s.copies.find(io);
        if (it != s.copies.end())
            return it->second;
    }
    if (!make || !slot)
        return nullptr;
    /* A copy: it keeps the unit of the request it was copied from (the
       slot's unit, unless that slot has been reused since). */
    TimerSlot* own = NewSlot(s, io, slot->unit_number);
    s.copies.emplace(io, own);
    return own;
}

/* Queues slot at its deadline; true when the thread must be woken for it.
   Under the lock. */
bool Queue(TimerState& s, TimerSlot* slot)
{
    if (s.heap.Push(slot, slot->deadline) && slot->deadline < s.sleeping_until)
    {
        s.sleeping_until = slot->deadline;
        return true;
    }
    return false;
}

/* Wakes the thread after Queue asked for it, outside the lock. */
void WakeServer(TimerState& s)
{
    s.wake.fetch_add(1, std::memory_order_release);
    FutexWake(&s.wake, 1);
}

/* Whether io's reply signals the calling task. */
bool RepliesToCaller(const IORequest* io)
{
    const MsgPort* port = io->io_Message.mn_ReplyPort;
    return port && (port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask == CurrentTaskIfAny();
}

/* Whether slot's request is pending and timed by this thread's sleep: an
   abort may have completed it meanwhile, and its slot may even have gone
   to a request that another thread times. Under the lock. */
bool IsOurs(const TimerSlot* slot)
{
    return slot->heap_index == kSleeperTimed && slot->sender == &t_sent;
}

void ServeRequests()
{
    /* Wake on time: the default slack of 50 us would delay every request. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    pthread_setname_np(pthread_self(), "timer.device");

    TimerState& s = State();
    for (;;)
    {
        s.lock.Lock();
        const int64_t now = ProgramNowNs();
        TimerSlot* due = nullptr;
        TimerSlot** tail = &due;
        size_t count = 0;
        while (!s.heap.Empty() && s.heap.Top().deadline <= now)
        {
            TimerSlot* slot = s.heap.Pop();
            slot->next = nullptr;
            *tail = slot;
            tail = &slot->next;
            ++count;
        }
        if (due)
        {
            s.sleeping_until = INT64_MIN;
            s.completing += count;
            s.lock.Unlock();
            /* In deadline order. A slot is ours until its request completes:
               read its fields before. */
            while (due)
            {
                TimerSlot* next = due->next;
                CompleteIO(due->request);
                due = next;
            }
            LockGuard held(s.lock);
            s.completing -= count;
            continue;
        }
        const int64_t deadline = s.heap.Empty() ? kNeverNs : s.heap.Top().deadline;
        const int64_t until = deadline - now > kLongestSleepNs ? now + kLongestSleepNs : deadline;
        s.sleeping_until = deadline;
        /* Read under the lock: a sender that queues an earlier request
           after this bumps the word, and the sleep below ends at once. */
        const uint32_t seen = s.wake.load(std::memory_order_acquire);
        s.lock.Unlock();
        /* Timed even with nothing pending: FutexWait would count this
           thread, which is no task, among the sleeping tasks. */
        FutexWaitUntil(&s.wake, seen, until);
        LockGuard held(s.lock);
        s.sleeping_until = INT64_MIN;
    }
}

bool RegisterOnFirstOpen();

/* The program time at which a request of unit for time, sent at now, is
   due. The E-clock units read time as an EClockVal (tv_sec ev_hi, tv_usec
   ev_lo, <devices/timer.h>); a relative time of the other units counts
   from the system time the program has seen. */
int64_t DeadlineOf(uint32_t unit, const timeval& time, int64_t now)
{
    const uint64_t ticks =
        (static_cast<uint64_t>(static_cast<uint32>(time.tv_sec)) << 32) | static_cast<uint32>(time.tv_usec);
    switch (unit)
    {
    case UNIT_ECLOCK:
        return SaturatingAdd(now, EClockTicksToNs(ticks));
    case UNIT_WAITECLOCK:
        return EClockTicksToNs(ticks);
    case UNIT_WAITUNTIL:
    {
        const int64_t until = TimevalToNs(time);
        return SaturatingAdd(until, until == kNeverNs ? 0 : -SystemOffsetNs());
    }
    default:
        return SaturatingAdd(SeenProgramNowNs(), TimevalToNs(time));
    }
}

int8 Open(IORequest* io, uint32 unit, uint32 /*flags*/)
{
    if (unit > UNIT_WAITECLOCK)
        return IOERR_OPENFAIL;
    TimerState& s = State();
    /* Once, thread-safe: the others wait for it. */
    [[maybe_unused]] static const bool registered = RegisterOnFirstOpen();
    LockGuard held(s.lock);
    const auto stale = s.copies.find(io);
    if (stale != s.copies.end())
    {
        Recycle(s, stale->second);
        s.copies.erase(stale);
    }
    io->io_Unit = &NewSlot(s, io, unit)->unit;
    return 0;
}

void Close(IORequest* io)
{
    TimerState& s = State();
    LockGuard held(s.lock);
    TimerSlot* slot = SlotOf(s, io, false);
    if (!slot)
        return;
    if (slot->heap_index != kNotQueued)
        StopOnMisuse<Misuse::RequestClosedInProgress>("CloseDevice", io);
    s.copies.erase(io);
    Recycle(s, slot);
    io->io_Unit = nullptr;
}

void BeginIO(IORequest* io)
{
    auto* tr = reinterpret_cast<timerequest*>(io);
    switch (io->io_Command)
    {
    case TR_ADDREQUEST:
        break;
    case TR_GETSYSTIME:
        tr->tr_time = UniqueSystemTime();
        CompleteIO(io);
        return;
    default:
        /* TR_SETSYSTIME included: the system time follows the host's clocks. */
        io->io_Error = IOERR_NOCMD;
        CompleteIO(io);
        return;
    }

    TimerState& s = State();
    const int64_t now = ProgramNowNs();
    bool due = false, wake = false;
    {
        LockGuard held(s.lock);
        TimerSlot* slot = SlotOf(s, io, true);
        if (!slot)
            StopOnMisuse<Misuse::TimerRequestNotOpen>("SendIO", io);
        if (slot->heap_index != kNotQueued)
            StopOnMisuse<Misuse::RequestStartedInProgress>("SendIO", io);
        const int64_t deadline = DeadlineOf(slot->unit_number, tr->tr_time, now);
        if (deadline <= now)
            due = true;
        else
        {
            slot->deadline = deadline;
            TraceTimerSent(deadline,
                           io->io_Message.mn_ReplyPort ? 1u << (io->io_Message.mn_ReplyPort->mp_SigBit & 31) : 0);
            slot->sender = &t_sent;
            t_sent = slot;
            wake = Queue(s, slot);
        }
    }
    if (due)
        CompleteIO(io);
    else if (wake)
        WakeServer(s);
}

void AbortIO(IORequest* io)
{
    TimerState& s = State();
    {
        LockGuard held(s.lock);
        TimerSlot* slot = SlotOf(s, io, false);
        if (!slot || slot->heap_index == kNotQueued)
            return; /* done already, or being completed by the thread or its sleeper */
        if (slot->heap_index == kSleeperTimed)
            slot->heap_index = kNotQueued; /* its reply wakes the sleeper */
        else
            s.heap.Remove(slot->heap_index);
    }
    io->io_Error = IOERR_ABORTED;
    CompleteIO(io);
}

/* The task report's (device_driver.h), in a signal handler: it only
   tries the lock, and the device's state exists, since io is open here. */
bool PendingDue(const IORequest* io, int64_t* due_ns)
{
    TimerState& s = State();
    if (!s.lock.TryLock())
        return false;
    const TimerSlot* slot = SlotOf(s, const_cast<IORequest*>(io), false);
    const bool pending = slot && slot->heap_index != kNotQueued;
    if (pending)
        *due_ns = slot->deadline;
    s.lock.Unlock();
    return pending;
}

/* The sleeper-timed path of Exec's Wait (exec/wait_deadline.h). */
class Lender final : public WaitDeadline
{
public:
    void Lend(DeadlineLoan& loan) override
    {
        TimerSlot* slot = t_sent;
        if (!slot)
            return;
        TimerState& s = State();
        IORequest* due = nullptr;
        {
            LockGuard held(s.lock);
            if (slot->sender != &t_sent || slot->heap_index == kNotQueued || slot->heap_index == kSleeperTimed)
            {
                t_sent = nullptr; /* done, or another thread's request since */
                return;
            }
            /* Only a reply that wakes this task: the order in which the
               replies of several tasks reach a shared port stays the
               device's. */
            if (!RepliesToCaller(slot->request))
                return;
            s.heap.Remove(slot->heap_index);
            if (slot->deadline <= ProgramNowNs())
            {
                due = slot->request;
                t_sent = nullptr;
            }
            else
            {
                slot->heap_index = kSleeperTimed;
                loan.lent = slot;
                loan.deadline_ns = slot->deadline;
            }
        }
        if (due)
            CompleteIO(due);
    }

    void Due(DeadlineLoan& loan) override
    {
        auto* slot = static_cast<TimerSlot*>(loan.lent);
        TimerState& s = State();
        IORequest* due = nullptr;
        {
            LockGuard held(s.lock);
            if (IsOurs(slot))
            {
                slot->heap_index = kNotQueued;
                due = slot->request;
            }
        }
        loan.lent = nullptr;
        t_sent = nullptr;
        /* Replied as the device would; the reply signals the port's task,
           which may be this one. */
        if (due)
            CompleteIO(due);
    }

    void GiveBack(DeadlineLoan& loan) override
    {
        auto* slot = static_cast<TimerSlot*>(loan.lent);
        TimerState& s = State();
        bool wake = false;
        {
            LockGuard held(s.lock);
            if (IsOurs(slot))
                wake = Queue(s, slot);
        }
        if (wake)
            WakeServer(s);
    }
};

/* What the idle watcher asks of the device (schedule/event_source.h):
   exact at the moment of the call, under the device's lock. */
class Events final : public EventSource
{
public:
    int64_t NextDueNs() override
    {
        TimerState& s = State();
        LockGuard held(s.lock);
        return s.heap.Empty() ? kNeverNs : s.heap.Top().deadline;
    }

    bool DeliverDue(int64_t now_ns) override
    {
        TimerState& s = State();
        IORequest* due;
        {
            LockGuard held(s.lock);
            if (s.heap.Empty() || s.heap.Top().deadline > now_ns)
                return false;
            due = s.heap.Pop()->request;
        }
        CompleteIO(due);
        return true;
    }

    /* A request that waits for ever (kNeverNs) cannot come due. */
    bool CanStillCome() override
    {
        TimerState& s = State();
        LockGuard held(s.lock);
        return s.completing > 0 || (!s.heap.Empty() && s.heap.Top().deadline != kNeverNs);
    }

    bool LiveOpen() override { return false; }
};

Lender g_lender;
Events g_events;

/* The first open's: the device becomes Wait's lender of deadlines and a
   source of the idle watcher's events; it serves its heap itself unless
   the watcher does (virtual time). */
bool RegisterOnFirstOpen()
{
    RegisterWaitDeadline(&g_lender);
    if (!RegisterEventSource(&g_events, EventRank::Timers))
        std::thread(ServeRequests).detach();
    return true;
}

} // namespace

DeviceDriver timer_device = {
    device_name, sizeof(timerequest), &timer_base, &timer_interface, Open, Close, BeginIO, AbortIO, PendingDue,
};

} // namespace hosted::detail
