// DOS processes: CreateNewProc. A process is a host thread running its
// NP_Entry on a Process record of the stand-in. When the entry has
// returned and its NP_Child processes have ended, the process tells its
// end as the NP_NotifyOnDeath* tags ask (a reply, a signal), then ends. The thread carries the
// process's name (the first 15 bytes, the host's limit), and its stack is
// the requested size plus what host code needs: the C library, the
// stand-in, and under a sanitizer the sanitizer's larger frames. Stacks
// are the stand-in's own and reused (process_stacks.h). The entry is
// called as void entry(void): the arguments the platform passes to it are
// not simulated.
#include "src/base/fatal.h"
#include "src/base/sanitizers.h"
#include "src/exec/tag_lists.h"
#include "src/exec/task_records.h"
#include "src/faults/fault_points.h"
#include "src/dos/process_stacks.h"
#include "src/schedule/scheduler.h"
#include "src/memory/happens_before.h"
#include "src/trace/trace.h"

#include <proto/dos.h>
#include <proto/exec.h>

#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

#if defined(HOSTED_UNDER_ASAN) || defined(HOSTED_UNDER_TSAN)
constexpr size_t kSanitizerFactor = 4;
#else
constexpr size_t kSanitizerFactor = 1;
#endif

// What host code needs beside the platform's stack size.
constexpr size_t kHostStack = (sizeof(void*) >= 8 ? 1024 * 1024 : 512 * 1024) * kSanitizerFactor;

size_t HostStackSize(uint32 asked)
{
    const long page = sysconf(_SC_PAGESIZE);
    const size_t page_size = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t size = kHostStack + asked;
    size = (size + page_size - 1) / page_size * page_size;
    return size < static_cast<size_t>(PTHREAD_STACK_MIN) ? static_cast<size_t>(PTHREAD_STACK_MIN) : size;
}

// The process's end, told as its maker asked with NP_NotifyOnDeath*.
void TellTheEnd(TaskRecord* record)
{
    if (DeathMessage* message = record->death.message)
    {
        message->dm_ReturnCode = RETURN_OK;
        message->dm_Result2 = record->process.pr_Result2;
        IExec->ReplyMsg(&message->dm_Msg);
    }
    if (Task* task = record->death.task)
        IExec->Signal(task, 1UL << record->death.bit);
}

// notice as the NP_NotifyOnDeath* tags ask it: a signal is sent when either the
// task or the bit is given, to the maker and with SIGB_CHILD unless
// given. False, with a debug line, for a bit that is no signal number.
bool ReadDeathTags(DeathNotice& notice, Task* maker, const TagItem* tags)
{
    notice.message = reinterpret_cast<DeathMessage*>(TagData(NP_NotifyOnDeathMessage, 0, tags));
    const TagItem* task_tag = FindTag(NP_NotifyOnDeathSigTask, tags);
    const TagItem* bit_tag = FindTag(NP_NotifyOnDeathSignalBit, tags);
    if (!task_tag && !bit_tag)
        return true;
    const uintptr_t bit = bit_tag ? bit_tag->ti_Data : SIGB_CHILD;
    if (bit > 31)
    {
        IExec->DebugPrintF("hosted: CreateNewProcTags: NP_NotifyOnDeathSignalBit %lu is no signal number (0 to 31); "
                           "no process made\n",
                           static_cast<unsigned long>(bit));
        return false;
    }
    notice.task = task_tag && task_tag->ti_Data ? reinterpret_cast<Task*>(task_tag->ti_Data) : maker;
    notice.bit = static_cast<int8>(bit);
    return true;
}

void* ProcessMain(void* argument)
{
    auto* stack = static_cast<HostStack*>(argument);
    TaskRecord* record = stack->record;
    SetCurrentTask(record);
    ScheduleEnter(&record->sched);
    TraceRunning();
    TraceFlowTo(TraceFlow::Start, TaskOf(record));
    char host_name[16];
    strncpy(host_name, record->name, sizeof host_name - 1);
    host_name[sizeof host_name - 1] = '\0';
    pthread_setname_np(pthread_self(), host_name); // cosmetic: a failure changes nothing
    record->entry();
    WaitForChildrenOf(record);
    TellTheEnd(record);
    TraceLaneEnds();
    EndTask(record);
    SetCurrentTask(nullptr);
    StackThreadEnds(stack);
    return nullptr;
}

void Check(int error, const char* call)
{
    if (error != 0)
        FatalHost(call, error);
}

} // namespace

} // namespace hosted::detail

using namespace hosted::detail;

struct Process* DOSIFace::CreateNewProc(const struct TagItem* tags)
{
    if (ShouldFail(hosted::Fault::CreateProcess))
        return nullptr;
    auto entry = reinterpret_cast<void (*)()>(TagData(NP_Entry, 0, tags));
    if (!entry)
        return nullptr;
    const auto* name =
        reinterpret_cast<const char*>(TagData(NP_Name, reinterpret_cast<uintptr_t>("New Process"), tags));
    Task* parent = CurrentTask();
    // Without NP_Priority the new process takes its maker's priority.
    int32 priority = static_cast<int32>(TagData(NP_Priority, static_cast<uintptr_t>(parent->tc_Node.ln_Pri), tags));
    priority = priority < -128 ? -128 : priority > 127 ? 127 : priority;
    const auto stack = static_cast<uint32>(TagData(NP_StackSize, 0, tags));
    const bool child = TagData(NP_Child, FALSE, tags) != 0;
    const auto user_data = reinterpret_cast<APTR>(TagData(NP_UserData, 0, tags));
    DeathNotice notice;
    if (!ReadDeathTags(notice, parent, tags))
        return nullptr;

    TaskRecord* record = NewTaskRecord(name ? name : "", NT_PROCESS);
    Process& process = record->process;
    process.pr_Task.tc_Node.ln_Pri = static_cast<int8>(priority);
    process.pr_Task.tc_UserData = user_data;
    process.pr_StackSize = stack;
    process.pr_ParentID = parent->tc_Node.ln_Type == NT_PROCESS ? reinterpret_cast<Process*>(parent)->pr_ProcessID : 0;
    record->entry = entry;
    record->death = notice;
    if (child)
        MarkChild(record, RecordOf(parent));

    HostStack* host_stack = TakeStack(HostStackSize(stack));
    host_stack->record = record;
    TraceFlowFrom(TraceFlow::Start, "CreateNewProcTags", TaskOf(record), 0);
    TaskStarts(&record->memory);
    ScheduleNew(&record->sched);
    pthread_attr_t attr;
    Check(pthread_attr_init(&attr), "pthread_attr_init");
    Check(pthread_attr_setstack(&attr, host_stack->Base(), host_stack->size), "pthread_attr_setstack");
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, ProcessMain, host_stack);
    Check(pthread_attr_destroy(&attr), "pthread_attr_destroy");
    if (error != 0)
    {
        // Out of threads or memory: the platform's failure, NULL.
        ReturnUnusedStack(host_stack);
        UnmarkChild(record);
        EndTask(record);
        return nullptr;
    }
    // A process of a higher priority than its maker's runs at once.
    SwitchPoint(SwitchAt::CreateNewProcTags);
    return &process;
}
