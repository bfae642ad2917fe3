// Task records: making, adopting, finding and ending tasks.
//
// Lifetime of records: a Task* may be signalled after its task has ended
// (a late Signal to a finished process), so records are never given back
// to the heap. An ended record that holds nothing is put in quarantine and
// reused for a new task only after kQuarantine other tasks have ended
// since; so memory stays bounded in programs that start many processes,
// and a Signal that arrives that late can only reach a live record (it is
// misuse on the platform too), never freed memory.
#include "src/exec/task_records.h"
#include "src/exec/semaphore_records.h"
#include "src/base/fatal.h"
#include "src/schedule/futex.h"
#include "src/exec/list_links.h"
#include "src/base/host_mutex.h"
#include "src/schedule/scheduler.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace hosted::detail {

namespace {

constexpr size_t kQuarantine = 1024;

// Guards the list of records, the quarantine, names for FindTask and the
// counts of child processes. A pthread mutex with a static initialiser:
// usable before any constructor runs.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Bumped whenever an NP_Child process ends: the word that waits for
// children sleep on.
std::atomic<uint32_t> g_children_ended{0};

TaskRecord* g_all = nullptr;             // every record, newest first
TaskRecord* g_quarantine_head = nullptr; // oldest ended record first
TaskRecord* g_quarantine_tail = nullptr;
size_t g_quarantined = 0;
int g_live_child_processes = 0;
uint32 g_next_id = 1;

// A record's link in the quarantine; a record in quarantine has ended, so
// its tc_UserData is free for the purpose.
TaskRecord*& QuarantineNext(TaskRecord* r)
{
    return *reinterpret_cast<TaskRecord**>(&r->process.pr_Task.tc_UserData);
}

thread_local TaskRecord* t_current = nullptr;
std::atomic<Task*> g_main{nullptr};

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_key;

class Locked : public MutexHeld
{
public:
    Locked() : MutexHeld(g_lock) {}
};

bool HoldsNothing(const TaskRecord* r)
{
    if (r->owned_semaphores.load(std::memory_order_relaxed) != 0)
        return false; /* a semaphore's owner word still points here */
    for (const auto& h : r->held)
        if (h.load(std::memory_order_relaxed) != 0)
            return false;
    return true;
}

// Puts an ended record in quarantine once nothing refers to it any more:
// it holds nothing and has no running child (whose end would update it).
void MaybeQuarantine(TaskRecord* r)
{
    if (!r->ended.load(std::memory_order_relaxed) || r->live_children > 0 || !HoldsNothing(r))
        return;
    QuarantineNext(r) = nullptr;
    if (g_quarantine_tail)
        QuarantineNext(g_quarantine_tail) = r;
    else
        g_quarantine_head = r;
    g_quarantine_tail = r;
    ++g_quarantined;
}

void ChildGone(TaskRecord* child)
{
    child->is_child = false;
    --g_live_child_processes;
    if (TaskRecord* parent = child->parent)
    {
        --parent->live_children;
        MaybeQuarantine(parent);
    }
    g_children_ended.fetch_add(1, std::memory_order_release);
    FutexWake(&g_children_ended, INT32_MAX);
}

// Waits until done() holds, tested under the task lock; done is woken by
// the end of a child process.
template <typename Done>
void WaitForChildren(Done done)
{
    for (;;)
    {
        const uint32_t seen = g_children_ended.load(std::memory_order_acquire);
        {
            Locked locked;
            if (done())
                return;
        }
        FutexWait(&g_children_ended, seen);
    }
}

// An adopted thread that ends leaves its task.
void AdoptedThreadEnds(void* value)
{
    auto* record = static_cast<TaskRecord*>(value);
    EndTask(record);
    SetCurrentTask(nullptr);
}

void MakeKey()
{
    const int error = pthread_key_create(&g_key, AdoptedThreadEnds);
    if (error != 0)
        FatalHost("pthread_key_create", error);
}

void InitRecord(TaskRecord* r, const char* name, uint8 type)
{
    memset(static_cast<void*>(&r->process), 0, sizeof r->process);
    r->received.store(0, std::memory_order_relaxed);
    r->waiting.store(0, std::memory_order_relaxed);
    r->woken_at.store(0, std::memory_order_relaxed);
    r->ended.store(false, std::memory_order_relaxed);
    r->owned_semaphores.store(0, std::memory_order_relaxed);
    r->sched.run.store(0, std::memory_order_relaxed);
    r->sched.run_state.store(RunState::Outside, std::memory_order_relaxed);
    r->sched.run_next = r->sched.run_prev = nullptr;
    r->sched.blocked_on = nullptr;
    r->sched.priority = &r->process.pr_Task.tc_Node.ln_Pri;
    r->sched.process_id = &r->process.pr_ProcessID;
    r->is_process = type == NT_PROCESS;
    r->is_child = false;
    r->parent = nullptr;
    r->live_children = 0;
    r->entry = nullptr;
    r->death = DeathNotice{};
    free(r->name);
    r->name = strdup(name ? name : "");
    if (!r->name)
        FatalHost("strdup", ENOMEM);

    Task& t = r->process.pr_Task;
    t.tc_Node.ln_Type = type;
    t.tc_Node.ln_Name = r->name;
    t.tc_State = TS_RUN;
    ResetMemoryTask(&r->memory, &r->sched, &r->name);
    t.tc_SigAlloc = 0x0000FFFFu; // the system's bits, 0 to 15
    ListInit(&t.tc_MemEntry);

    // The process's own port. Exec's port calls accept only ports made by
    // AllocSysObject, so this one only shows the platform's layout.
    MsgPort& port = r->process.pr_MsgPort;
    port.mp_Node.ln_Type = NT_MSGPORT;
    port.mp_Flags = PA_IGNORE;
    port.mp_SigBit = SIGB_DOS;
    port.mp_SigTask = &t;
    ListInit(&port.mp_MsgList);
}

} // namespace

TaskRecord* NewTaskRecord(const char* name, uint8 type)
{
    // Fatal's messages name the calling task from the first task on.
    [[maybe_unused]] static const bool named = (SetCallingTaskName([] { return TaskName(CurrentTaskIfAny()); }), true);
    Locked locked;
    TaskRecord* r = nullptr;
    if (g_quarantined >= kQuarantine && HoldsNothing(g_quarantine_head))
    {
        r = g_quarantine_head;
        g_quarantine_head = QuarantineNext(r);
        if (!g_quarantine_head)
            g_quarantine_tail = nullptr;
        --g_quarantined;
    }
    else
    {
        r = new TaskRecord;
        r->next_all = g_all;
        g_all = r;
    }
    InitRecord(r, name, type);
    r->process.pr_ProcessID = g_next_id++;
    CountTasks(+1);
    return r;
}

void RenameTask(TaskRecord* record, const char* name, uint8 type)
{
    char* copy = strdup(name);
    if (!copy)
        FatalHost("strdup", ENOMEM);
    Locked locked;
    free(record->name);
    record->name = copy;
    record->process.pr_Task.tc_Node.ln_Name = copy;
    record->process.pr_Task.tc_Node.ln_Type = type;
    record->is_process = type == NT_PROCESS;
}

void SetCurrentTask(TaskRecord* record)
{
    t_current = record;
    SetCallingScheduledTask(record ? &record->sched : nullptr);
    SetCallingMemoryTask(record ? &record->memory : nullptr);
    if (record)
        TraceName(record->name, TaskOf(record));
}

Task* MainTask()
{
    return g_main.load(std::memory_order_acquire);
}

void SetMainTask(Task* main)
{
    g_main.store(main, std::memory_order_release);
}

Task* CurrentTaskIfAny()
{
    return t_current ? TaskOf(t_current) : nullptr;
}

Task* CurrentTask()
{
    if (t_current)
        return TaskOf(t_current);
    // A thread that is not a task yet: adopt it under its host name.
    char name[64] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        strcpy(name, "host thread");
    TaskRecord* r = NewTaskRecord(name, NT_TASK);
    pthread_once(&g_key_once, MakeKey);
    const int error = pthread_setspecific(g_key, r);
    if (error != 0)
        FatalHost("pthread_setspecific", error);
    SetCurrentTask(r);
    // Under one task at a time, the thread runs on once it holds the CPU.
    ScheduleNew(&r->sched);
    ScheduleEnter(&r->sched);
    return TaskOf(r);
}

const char* TaskName(const Task* t)
{
    if (!t || !t->tc_Node.ln_Name || !t->tc_Node.ln_Name[0])
        return "?";
    return t->tc_Node.ln_Name;
}

void EndTask(TaskRecord* record)
{
    if (record == t_current)
    {
        NoteOwnedAtEnd(record);
        TaskEnds();
    }
    {
        Locked locked;
        if (!record->ended.load(std::memory_order_relaxed))
            CountTasks(-1);
        record->ended.store(true, std::memory_order_release);
        record->process.pr_Task.tc_State = TS_REMOVED;
        if (record->is_child)
            ChildGone(record);
        MaybeQuarantine(record);
    }
    // The end of a task is a switch point: the CPU goes on.
    ScheduleLeave(&record->sched);
}

void ForEachTask(void (*fn)(TaskRecord* record, void* context), void* context)
{
    Locked locked;
    for (TaskRecord* r = g_all; r; r = r->next_all)
        fn(r, context);
}

bool TryForEachTask(void (*fn)(TaskRecord* record, void* context), void* context)
{
    if (pthread_mutex_trylock(&g_lock) != 0)
        return false;
    for (TaskRecord* r = g_all; r; r = r->next_all)
        fn(r, context);
    pthread_mutex_unlock(&g_lock);
    return true;
}

void MarkChild(TaskRecord* child, TaskRecord* parent)
{
    Locked locked;
    child->is_child = true;
    child->parent = parent;
    ++parent->live_children;
    ++g_live_child_processes;
}

void UnmarkChild(TaskRecord* child)
{
    Locked locked;
    if (child->is_child)
        ChildGone(child);
}

void WaitForChildrenOf(TaskRecord* record)
{
    WaitForChildren([record] { return record->live_children <= 0; });
    EndsWaitedFor();
}

void WaitForChildProcesses()
{
    WaitForChildren([] {
        const int self = t_current && t_current->is_child ? 1 : 0;
        return g_live_child_processes - self <= 0;
    });
    EndsWaitedFor();
}

} // namespace hosted::detail

// FindTask belongs to the signals' file by subject, but it reads the
// registry, which lives here.
#include <proto/exec.h>

struct Task* ExecIFace::FindTask(CONST_STRPTR name)
{
    using namespace hosted::detail;
    if (!name)
        return CurrentTask();
    Locked locked;
    for (TaskRecord* r = g_all; r; r = r->next_all)
        if (!r->ended.load(std::memory_order_relaxed) && strcmp(r->name, name) == 0)
            return TaskOf(r);
    return nullptr;
}
