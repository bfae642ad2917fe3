#ifndef QOR_MISUSE_H
#define QOR_MISUSE_H
/* Use of an object from a task that may not use it. Such a call would wait
   for a signal that only wakes another task, and hang, or would leave a
   process running; these checks stop the program instead, with one line
   on standard error that names the call, the object and both tasks. Any
   task may call them. */

#include <exec/tasks.h>

/* Stops the program: call on object was made in task caller, against
   rule (for instance "called from another task; only the task that built
   it"), and owner is the task that may make it. Does not return. */
[[noreturn]] void QOR_StopOnMisuse(const char* call, const void* object, const Task* caller, const char* rule,
                                   const Task* owner);

/* Returns when the calling task is owner, the task that built object;
   otherwise stops the program as QOR_StopOnMisuse does. One FindTask. */
void QOR_RequireOwnerTask(const char* call, const void* object, const Task* owner);

#endif
