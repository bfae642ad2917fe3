// The tracking's tasks (memory_task.h).
#include "src/memory/memory_task.h"
#include "src/base/host_mutex.h"

#include <pthread.h>
#include <string>
#include <vector>

namespace hosted::detail {

bool g_instrumented = false;

namespace {

thread_local MemoryTask* t_task = nullptr;
thread_local bool t_inside = false;
// All of it only by the task that holds the CPU.
uint32_t g_numbers = 0;
// The state below is made on first use and never destroyed, as all of
// the stand-in's state: instrumented code may run in any static
// constructor or destructor.
// The tasks' names, by number.
std::vector<std::string>& Names()
{
    static std::vector<std::string>& names = *new std::vector<std::string>{"?"};
    return names;
}

void FindStack(MemoryTask* me)
{
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0)
    {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    me->stack_low = reinterpret_cast<uintptr_t>(low);
    me->stack_size = size > 0 ? size : 1;
}

} // namespace

void ResetMemoryTask(MemoryTask* task, ScheduledTask* scheduled, char* const* name)
{
    task->number = 0;
    task->clock.Clear();
    for (VectorClock& bit : task->signals)
        bit.Clear();
    task->stack_low = task->stack_size = 0;
    task->first_touches = 0;
    task->scheduled = scheduled;
    task->name = name;
}

void SetCallingMemoryTask(MemoryTask* task)
{
    t_task = task;
}

MemoryTask* TrackedTask()
{
    MemoryTask* me = t_task;
    if (!me || t_inside || HostLocksHeld() > 0 || !me->scheduled || !HoldsCpu(me->scheduled))
        return nullptr;
    if (me->number == 0) [[unlikely]]
    {
        InsideTracking inside;
        me->number = ++g_numbers;
        me->clock.Tick(me->number);
        Names().emplace_back(me->name && *me->name ? *me->name : "?");
    }
    if (me->stack_size == 0) [[unlikely]]
    {
        InsideTracking inside;
        FindStack(me);
    }
    return me;
}

InsideTracking::InsideTracking()
{
    t_inside = true;
}

InsideTracking::~InsideTracking()
{
    t_inside = false;
}

const char* NameOfTaskNumber(uint32_t number)
{
    return number < Names().size() ? Names()[number].c_str() : "?";
}

} // namespace hosted::detail
