// qor_misuse.cpp: the stop on a call from a task that may not make it.
#include <qor/qor_misuse.h>

#include <proto/exec.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* NameOf(const Task* task)
{
    return task != NULL && task->tc_Node.ln_Name != NULL ? task->tc_Node.ln_Name : "?";
}

} // namespace

void QOR_StopOnMisuse(const char* call, const void* object, const Task* caller, const char* rule, const Task* owner)
{
    std::fprintf(stderr, "%s(%p) in task \"%s\": %s \"%s\" may call it\n", call, object, NameOf(caller), rule,
                 NameOf(owner));
    std::fflush(stderr);
    std::abort();
}

void QOR_RequireOwnerTask(const char* call, const void* object, const Task* owner)
{
    const Task* caller = IExec->FindTask(NULL);
    if (caller != owner)
        QOR_StopOnMisuse(call, object, caller, "called from another task; only the task that built it,", owner);
}
