#ifndef QOR_MISUSE_H
#define QOR_MISUSE_H
/* The stop on a call that, made from the calling task, would wait for a
   signal that only another task receives (and so hang), or would free
   what another task uses. The library's classes check exactly those
   calls; each check costs one FindTask(NULL) and a comparison on the task
   that may make the call. A stop writes one line on standard error that
   names the call, the object and both tasks, and aborts the program.

   A task shows by its name in double quotes; one without a name (ln_Name
   NULL or empty) shows as (unnamed, ADDRESS). When the two tasks of the
   line are different tasks of one name (threads that the system adopts
   take the program's name), each shows as "NAME" (ADDRESS). Everything here is inline,
   so that code built from the headers alone (qor/qor_message.h) needs no
   library. Any task may call these. */

#include <exec/tasks.h>
#include <proto/exec.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* Stops the program: call on object was made in task caller, against
   rule (for instance "called from another task; only the task that built
   it,"), and owner is the task that may make it. Does not return. */
[[noreturn]] inline void QOR_StopOnMisuse(const char* call, const void* object, const Task* caller, const char* rule,
                                          const Task* owner)
{
    // A name longer than the label's room is cut; the line stays whole.
    auto label = [](const Task* task, const Task* other, char* text, std::size_t size) {
        const char* name = task != NULL ? task->tc_Node.ln_Name : NULL;
        const char* other_name = other != NULL ? other->tc_Node.ln_Name : NULL;
        if (name == NULL || name[0] == '\0')
            std::snprintf(text, size, "(unnamed, %p)", static_cast<const void*>(task));
        else if (other != task && other_name != NULL && std::strcmp(name, other_name) == 0)
            std::snprintf(text, size, "\"%s\" (%p)", name, static_cast<const void*>(task));
        else
            std::snprintf(text, size, "\"%s\"", name);
        return text;
    };
    char caller_text[160];
    char owner_text[160];
    std::fprintf(stderr, "%s(%p) in task %s: %s %s may call it\n", call, object,
                 label(caller, owner, caller_text, sizeof(caller_text)), rule,
                 label(owner, caller, owner_text, sizeof(owner_text)));
    std::fflush(stderr);
    std::abort();
}

/* Returns when the calling task is owner, the task that built object;
   otherwise stops the program as QOR_StopOnMisuse does. */
inline void QOR_RequireOwnerTask(const char* call, const void* object, const Task* owner)
{
    const Task* caller = IExec->FindTask(NULL);
    if (caller != owner)
        QOR_StopOnMisuse(call, object, caller, "called from another task; only the task that built it,", owner);
}

#endif
