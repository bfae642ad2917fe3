// The scheduler of the one-CPU modes (scheduler.h): the mechanism, which
// asks the schedule's policy (policy.h) wherever more than one task could
// take the CPU, and names no mode.
//
// The CPU is a token: g_running is the task that holds it, and only that
// task's thread runs the program's code; every other task's thread is
// parked on its `run` word (scheduled_task.h; 0: parked, 1: holds the
// CPU) with the host's futex. Every change of hands happens under g_lock: the task that
// gives the CPU away picks the next one (or leaves the scheduler idle),
// sets its `run` word and wakes it, then parks itself.
//
// The policy is asked at two places: at the running task's switch point
// (AtSwitch: a ready task, or the running one goes on) and when the CPU
// is free with tasks ready (AtHandOver: which of them), with the ready
// queue as it stands, oldest first. It is also told where each step ends
// (a task's run from one switch point to its next, its block or its end;
// or a task readied from outside), and what the step touched.
//
// A task that holds the CPU but stays out of the stand-in's calls (it
// waits in host code: a join, a condition variable, I/O; or it computes)
// would hold every other task up, so the watchdog sets it aside once it
// has made no switch point for kSetAsideNs while others are ready, and
// its thread waits in the host or has used that much CPU time (not when
// the host's load alone keeps it from running): the
// CPU goes to the next task, and the one set aside runs on beside it
// until its next call of the stand-in, where it waits for the CPU again.
// Exec preempts a task at the end of its quantum in the same way; here
// the task's host code cannot be stopped, so for that while two run.
//
// After fork only the forking thread exists in the child: the queues are
// emptied and the forking task, if it held the CPU, keeps it.
#include "src/schedule/scheduler.h"
#include "src/schedule/policy.h"
#include "src/schedule/splitmix.h"
#include "src/base/host_clock.h"
#include "src/base/host_futex.h"
#include "src/base/host_mutex.h"
#include "src/base/signal_free_thread.h"
#include "src/trace/trace.h"

#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace hosted::detail {

std::atomic<bool> g_one_at_a_time{false};
bool g_accesses_switch = false;

namespace {

constexpr uint64_t kSetAsideNs = 100 * 1000 * 1000;
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(20);

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

class Locked : public MutexHeld
{
public:
    Locked() : MutexHeld(g_lock) {}
};

// A queue of tasks through their run_next/run_prev links, oldest
// first: the ready tasks, and the parked ones.
class TaskQueue
{
public:
    bool Empty() const { return m_Head == nullptr; }
    ScheduledTask* Head() const { return m_Head; }
    size_t Size() const { return m_Size; }

    void PushBack(ScheduledTask* r)
    {
        r->run_next = nullptr;
        r->run_prev = m_Tail;
        if (m_Tail)
            m_Tail->run_next = r;
        else
            m_Head = r;
        m_Tail = r;
        ++m_Size;
    }
    void Remove(ScheduledTask* r)
    {
        if (r->run_prev)
            r->run_prev->run_next = r->run_next;
        else
            m_Head = r->run_next;
        if (r->run_next)
            r->run_next->run_prev = r->run_prev;
        else
            m_Tail = r->run_prev;
        r->run_next = r->run_prev = nullptr;
        --m_Size;
    }
    ReadyTasks AsReady() const { return {m_Head, m_Size}; }

private:
    ScheduledTask* m_Head = nullptr;
    ScheduledTask* m_Tail = nullptr;
    size_t m_Size = 0;
};

// All under g_lock.
ScheduledTask* g_running = nullptr;
TaskQueue g_ready;
TaskQueue g_parked;
// The schedule as start-up read it, and its policy (nullptr in host mode):
// set once, before the first task is made, and never changed.
hosted::Setting g_setting;
SchedulePolicy* g_policy = nullptr;
uint64_t g_steps = 0; // switch points of a running task
void (*g_no_progress)(const char* why) = nullptr;
// The watchdog runs in this process (false in a fork's child until a task
// of the child starts it again).
std::atomic<bool> g_watchdog_runs{false};
// Tasks set aside, running beside the CPU's task in host code.
int g_set_aside = 0;
// Every setting aside so far (SetAsidesMade).
uint64_t g_set_asides_made = 0;
// Hand-overs of the CPU, and the trace's hash over the tasks handed it.
// Plain: under g_lock (no 64-bit atomics, which are library calls on
// 32-bit PowerPC).
uint64_t g_handovers = 0;
uint64_t g_trace = 0xcbf29ce484222325ull;
// HoldHandOver's: tasks readied while idle wait for ReleaseHandOver.
bool g_hand_over_held = false;
// Bumped when the scheduler becomes idle or stops being so: the word
// that WaitForIdle and WaitWhileIdle sleep on.
std::atomic<uint32_t> g_idle_epoch{0};

// The task to run when the running one blocks or ends; NULL when none is
// ready.
ScheduledTask* ChooseNext()
{
    if (g_ready.Empty())
        return nullptr;
    return g_policy->AtHandOver(g_ready.AsReady());
}

// The task to switch to at me's switch point; NULL: me runs on.
ScheduledTask* ChooseAtSwitch(ScheduledTask* me)
{
    ++g_steps;
    TraceStep();
    return g_policy->AtSwitch(me, g_ready.AsReady());
}

void BumpIdleEpoch()
{
    g_idle_epoch.fetch_add(1, std::memory_order_release);
    HostFutexWake(&g_idle_epoch, INT32_MAX);
}

// The end of a step of task (nullptr: an event from outside the tasks,
// which readied one while none ran), which touched what touched names
// (0: maybe anything), at a switch point of task or not (a block, an end).
void StepEnded(const ScheduledTask* task, uint64_t touched, bool at_switch)
{
    g_policy->StepEnded({task ? task->stable_id : 0, touched, at_switch});
}

// What the step of me that ends at a switch point of place touched: a
// step that began after a call's switch point at its start may have
// touched anything (0), and so may one that began at an access and ends
// in a call that touches something else; a step that touched no shared
// memory and ends at an access touched only its own task's state.
// touched: what the call of the switch point touched (place End).
uint64_t TouchedByStep(const ScheduledTask* me, SwitchPlace place, uint64_t touched)
{
    if (me->next_step_global || place == SwitchPlace::Start)
        return 0;
    if (place == SwitchPlace::Access)
        return me->step_access != 0 ? me->step_access : me->stable_id;
    if (me->step_access != 0 && me->step_access != touched)
        return 0;
    return touched;
}

// A name for a task or object made by maker (nullptr: by a thread that is
// no task), the same in every run in which each maker makes them in one
// order: its maker's name and its place among what the maker named.
uint64_t g_made_by_no_task = 0;
uint64_t StableIdOfNew(ScheduledTask* maker)
{
    const uint64_t parent = maker ? maker->stable_id : 0;
    const uint64_t place = maker ? ++maker->names_made : ++g_made_by_no_task;
    const uint64_t z = Mix64((parent ^ (place * 0x9e3779b97f4a7c15ull)) + 0x632be59bd9b4e019ull);
    return z != 0 ? z : 1;
}

// Hands the CPU to next, a ready task taken off the queue.
void HandTo(ScheduledTask* next)
{
    const bool was_idle = g_running == nullptr;
    if (was_idle)
        StepEnded(nullptr, 0, false);
    next->run_state = RunState::Running;
    next->slice_calls = 0;
    next->slice_start_ns = HostNowNs();
    g_running = next;
    ++g_handovers;
    TraceStep();
    const uint64_t id = *next->process_id;
    g_trace = (g_trace ^ id) * 0x100000001b3ull;
    next->run.store(1, std::memory_order_release);
    HostFutexWake(&next->run, 1);
    if (was_idle)
        BumpIdleEpoch();
}

// me (the running task, no longer Running) gives the CPU away.
void GiveAway(ScheduledTask* me)
{
    me->run.store(0, std::memory_order_relaxed);
    if (ScheduledTask* next = ChooseNext())
    {
        g_ready.Remove(next);
        HandTo(next);
        return;
    }
    g_running = nullptr;
    BumpIdleEpoch();
}

// Parks the calling thread, whose task is r, until r holds the CPU.
void Park(ScheduledTask* r)
{
    while (r->run.load(std::memory_order_acquire) == 0)
        HostFutexWait(&r->run, 0);
}

// The calling thread's task, as Exec set it.
thread_local ScheduledTask* t_calling = nullptr;

ScheduledTask* CallingTask()
{
    return t_calling;
}

// The calling thread is task's, in the host.
void NoteHostThread(ScheduledTask* task)
{
    task->host_tid.store(0, std::memory_order_relaxed);
    if (pthread_getcpuclockid(pthread_self(), &task->host_cpu_clock) == 0)
        task->host_tid.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
}

// The CPU time that task's thread has used, in ns; 0 when unknown.
uint64_t HostCpuNs(const ScheduledTask* task)
{
    timespec t;
    if (task->host_tid.load(std::memory_order_acquire) == 0 || clock_gettime(task->host_cpu_clock, &t) != 0)
        return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Whether task's thread waits in the host (sleeping in a system call:
// /proc's state S or D), rather than running or ready to run. False for
// a task whose thread has not begun yet (a new process handed the CPU
// before the host ran its thread); true when /proc cannot be read.
bool WaitsInHost(const ScheduledTask* task)
{
    const pid_t tid = task->host_tid.load(std::memory_order_acquire);
    if (tid == 0)
        return false;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return true;
    text[n] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const char* close_paren = strrchr(text, ')');
    if (!close_paren || close_paren[1] != ' ')
        return true;
    const char state = close_paren[2];
    return state != 'R';
}

void Watch()
{
    pthread_setname_np(pthread_self(), "scheduler");
    const ScheduledTask* seen = nullptr;
    uint32_t seen_calls = 0;
    uint64_t seen_handovers = 0;
    uint64_t since = HostNowNs();
    uint64_t since_cpu = 0;
    pid_t seen_tid = 0;
    for (;;)
    {
        std::this_thread::sleep_for(kWatchdogPeriod);
        Locked locked;
        const uint64_t now = HostNowNs();
        const uint64_t handovers = g_handovers;
        // A task whose thread has begun since it was last seen is seen
        // anew: its CPU time is known from then on.
        if (!g_running || g_ready.Empty() || g_running != seen || g_running->slice_calls != seen_calls ||
            handovers != seen_handovers || g_running->host_tid.load(std::memory_order_relaxed) != seen_tid)
        {
            seen = g_running;
            seen_calls = g_running ? g_running->slice_calls : 0;
            seen_handovers = handovers;
            seen_tid = g_running ? g_running->host_tid.load(std::memory_order_relaxed) : 0;
            since = now;
            since_cpu = g_running ? HostCpuNs(g_running) : 0;
            continue;
        }
        if (now - since < kSetAsideNs)
            continue;
        // Out of the stand-in's calls that long: set aside if it waits in
        // the host or has computed that long itself. A task that is ready
        // to run but gets no host CPU (a loaded machine) is neither, and
        // keeps the CPU: setting it aside would make the run depend on the
        // host's load rather than on its schedule.
        const uint64_t cpu = HostCpuNs(g_running);
        if (cpu - since_cpu < kSetAsideNs && !WaitsInHost(g_running))
            continue;
        // Set aside: the CPU goes on without it.
        g_running->run_state = RunState::SetAside;
        ++g_set_aside;
        ++g_set_asides_made;
        ScheduledTask* next = ChooseNext();
        g_ready.Remove(next);
        g_running = nullptr;
        HandTo(next);
    }
}

void StartWatchdog()
{
    if (!g_watchdog_runs.exchange(true))
        StartSignalFreeThread(Watch);
}

// The fork's child: only the calling thread lives on.
void AfterFork()
{
    if (!OneAtATime())
        return;
    pthread_mutex_init(&g_lock, nullptr);
    g_ready = TaskQueue();
    g_parked = TaskQueue();
    ScheduledTask* me = CallingTask();
    if (me)
        NoteHostThread(me); // the child's thread is another
    g_running = me && me->run_state == RunState::Running ? me : nullptr;
    g_set_aside = me && me->run_state == RunState::SetAside ? 1 : 0;
    g_watchdog_runs.store(false, std::memory_order_relaxed);
}

// A task set aside that calls the stand-in again: under the lock, it
// waits for the CPU as a ready task; true when it must park.
bool RejoinLocked(ScheduledTask* me)
{
    --g_set_aside;
    me->run_state = RunState::Ready;
    me->run.store(0, std::memory_order_relaxed);
    if (!g_running)
    {
        HandTo(me);
        return false;
    }
    g_ready.PushBack(me);
    return true;
}

} // namespace

void SetCallingScheduledTask(ScheduledTask* task)
{
    t_calling = task;
    if (task)
        NoteHostThread(task);
}

ScheduledTask* CallingScheduledTask()
{
    return t_calling;
}

void NoteSharedMemory(uint64_t name)
{
    if (!OneAtATime())
        return;
    Locked locked;
    g_policy->MemoryShared(name);
}

void StartScheduler(Schedule schedule)
{
    g_setting = schedule.setting;
    if (!schedule.policy)
        return;
    Locked locked;
    g_policy = schedule.policy.release(); // the scheduler's until the process ends
    g_accesses_switch = g_policy->SwitchesAtAccesses();
    g_one_at_a_time.store(true, std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr, AfterFork);
    // A thread adopted before the settings were read (a shared library's
    // constructor called the API) holds the CPU from now on.
    if (ScheduledTask* early = CallingTask())
    {
        early->stable_id = StableIdOfNew(nullptr);
        early->run_state = RunState::Ready;
        g_policy->TaskMade(early);
        HandTo(early);
    }
}

const hosted::Setting& ScheduleSetting()
{
    return g_setting;
}

void OnNoProgress(void (*report)(const char* why))
{
    g_no_progress = report;
}

void SetChoiceRecord(int fd)
{
    if (g_policy)
        g_policy->SetRecord(fd);
}

void EndChoiceRecord()
{
    if (!g_policy)
        return;
    {
        // The program's end ends the last step of the task that ends it,
        // which may have touched anything.
        Locked locked;
        if (g_running && g_running == CallingTask())
            StepEnded(g_running, 0, false);
    }
    g_policy->EndRecord();
}

void SwitchPointSlow(SwitchAt at, uint64_t touched)
{
    ScheduledTask* me = CallingTask();
    if (!me)
        return;
    StartWatchdog();
    const char* stuck = nullptr;
    {
        Locked locked;
        if (g_running != me)
        {
            if (me->run_state != RunState::SetAside)
                return;
            me->next_step_global = true; // what it did beside the CPU is not known
            if (!RejoinLocked(me))
                return;
        }
        else
        {
            ++me->slice_calls;
            const SwitchPlace place = EntryOf(at).place;
            StepEnded(me, TouchedByStep(me, place, touched), true);
            // A call whose work follows its switch point begins a step
            // that may touch anything; an access, one that touches its
            // memory (and what the call that may end the step touches).
            me->next_step_global = place == SwitchPlace::Start;
            me->step_access = place == SwitchPlace::Access ? touched : 0;
            stuck = g_no_progress ? g_policy->NoProgress() : nullptr;
            ScheduledTask* next = stuck ? nullptr : ChooseAtSwitch(me);
            if (!next && !stuck)
                return;
            if (next)
            {
                TraceReady(-1);
                g_ready.Remove(next);
                me->run_state = RunState::Ready;
                me->run.store(0, std::memory_order_relaxed);
                g_ready.PushBack(me);
                HandTo(next);
            }
        }
    }
    // The report, outside the lock: me holds the CPU, and no other task
    // runs while it writes.
    if (stuck)
        g_no_progress(stuck);
    Park(me);
    TraceRunning();
}

bool BlockOnWord(std::atomic<uint32_t>* word, uint32_t expected)
{
    if (!OneAtATime())
        return false;
    ScheduledTask* me = CallingTask();
    if (!me)
        return false;
    StartWatchdog();
    {
        Locked locked;
        const bool set_aside = me->run_state == RunState::SetAside;
        if (g_running != me && !set_aside)
            return false;
        // Under the lock, so that a FutexWake after the word changed finds
        // the task parked: a waker takes the lock after its store.
        if (word->load(std::memory_order_seq_cst) != expected)
            return true;
        me->run_state = RunState::Blocked;
        TraceBlocked();
        if (!set_aside)
            StepEnded(me, 0, false);
        me->step_access = 0;
        me->blocked_on = word;
        g_parked.PushBack(me);
        if (set_aside)
        {
            --g_set_aside;
            me->run.store(0, std::memory_order_relaxed); /* the CPU is another's */
        }
        else
            GiveAway(me);
    }
    Park(me);
    TraceReady(me->trace_ready_ns);
    TraceRunning();
    return true;
}

void WakeWord(std::atomic<uint32_t>* word, int count)
{
    if (!OneAtATime())
        return;
    Locked locked;
    int woken = 0;
    for (ScheduledTask* r = g_parked.Head(); r && woken < count;)
    {
        ScheduledTask* next = r->run_next;
        if (r->blocked_on == word)
        {
            g_parked.Remove(r);
            r->blocked_on = nullptr;
            r->run_state = RunState::Ready;
            r->trace_ready_ns = TraceStamp();
            g_ready.PushBack(r);
            ++woken;
        }
        r = next;
    }
    // A wake-up from a thread that is no task, with the CPU idle: the task
    // runs at once. With a task running, it runs at that task's next
    // switch point, or when it blocks.
    if (woken && !g_running && !g_hand_over_held)
        if (ScheduledTask* next = ChooseNext())
        {
            g_ready.Remove(next);
            HandTo(next);
        }
}

uint64_t NewStableName()
{
    if (!OneAtATime())
        return 0;
    ScheduledTask* me = CallingTask();
    if (!me)
        return 0;
    Locked locked;
    return StableIdOfNew(me);
}

void ScheduleNew(ScheduledTask* task)
{
    if (!OneAtATime())
        return;
    StartWatchdog();
    Locked locked;
    task->stable_id = StableIdOfNew(CallingTask());
    task->run_state = RunState::Ready;
    task->trace_ready_ns = TraceStamp();
    task->run.store(0, std::memory_order_relaxed);
    g_policy->TaskMade(task);
    if (!g_running)
        HandTo(task);
    else
        g_ready.PushBack(task);
}

void ScheduleEnter(ScheduledTask* task)
{
    if (!OneAtATime())
        return;
    Park(task);
    TraceReady(task->trace_ready_ns);
    TraceRunning();
}

void ScheduleLeave(ScheduledTask* task)
{
    if (!OneAtATime())
        return;
    Locked locked;
    switch (task->run_state)
    {
    case RunState::Running:
        task->run_state = RunState::Gone;
        StepEnded(task, 0, false);
        GiveAway(task);
        break;
    case RunState::Ready:
        g_ready.Remove(task);
        break;
    case RunState::Blocked:
        g_parked.Remove(task);
        break;
    case RunState::SetAside:
        --g_set_aside;
        break;
    case RunState::Outside:
    case RunState::Gone:
        break;
    }
    task->run_state = RunState::Gone;
}

uint64_t WaitForIdle()
{
    for (;;)
    {
        uint32_t epoch;
        {
            Locked locked;
            if (!g_running)
                return g_handovers;
            epoch = g_idle_epoch.load(std::memory_order_acquire);
        }
        HostFutexWait(&g_idle_epoch, epoch);
    }
}

bool StillIdle(uint64_t generation)
{
    Locked locked;
    return !g_running && g_handovers == generation;
}

bool WaitWhileIdle(uint64_t generation, uint64_t deadline_ns)
{
    for (;;)
    {
        uint32_t epoch;
        {
            Locked locked;
            if (g_handovers != generation)
                return true;
            epoch = g_idle_epoch.load(std::memory_order_acquire);
        }
        if (HostNowNs() >= deadline_ns)
            return false;
        HostFutexWaitUntil(&g_idle_epoch, epoch, static_cast<int64_t>(deadline_ns));
    }
}

bool HoldHandOver(uint64_t generation)
{
    Locked locked;
    if (g_running || g_handovers != generation)
        return false;
    g_hand_over_held = true;
    return true;
}

void ReleaseHandOver()
{
    Locked locked;
    g_hand_over_held = false;
    if (!g_running)
        if (ScheduledTask* next = ChooseNext())
        {
            g_ready.Remove(next);
            HandTo(next);
        }
}

uint64_t SetAsidesMade()
{
    return g_set_asides_made;
}

bool AnySetAside()
{
    Locked locked;
    return g_set_aside > 0;
}

uint64_t SwitchCount()
{
    Locked locked;
    return g_handovers;
}

uint64_t SwitchTraceHash()
{
    Locked locked;
    return g_trace;
}

uint64_t StepCount()
{
    Locked locked;
    return g_steps;
}

} // namespace hosted::detail
