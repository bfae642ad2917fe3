#ifndef HOSTED_FATAL_H
#define HOSTED_FATAL_H
/* How the stand-in stops the program on misuse of the API or on a host
   call that cannot fail in a sound program. Callable from any thread, also
   by a thread that is no task (the message then names task "?"). Nothing
   here returns, and nothing allocates before the message is out. Exec
   lends the name of the calling task (SetCallingTaskName): base sits
   below Exec and knows no task. */

#include <stdarg.h>

namespace hosted::detail {

/* Stops the program: writes "<call>(<object>) in task "<name>": <what>" on
   standard error in one write and aborts. For misuse of the API. */
[[noreturn]] void Fatal(const char* call, const void* object, const char* what);
/* The same with a printf-formatted description. */
[[noreturn]] void FatalF(const char* call, const void* object, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* The same with the arguments in a va_list (exec/misuse_stops.h, whose
   table's formats are checked against the arguments at compile time). */
[[noreturn]] void FatalV(const char* call, const void* object, const char* format, va_list args);
/* Stops the program where a setting cannot be followed as the run goes
   (a systematic path that does not fit it): writes "<setting> in task
   "<name>": <what>" as Fatal does, and aborts. */
[[noreturn]] void FatalSetting(const char* setting, const char* what);
/* A host call that cannot fail in a sound program failed: names the call
   and errno (or the error number given) and aborts. */
[[noreturn]] void FatalHost(const char* host_call, int error);

/* Exec's, once, before the first task exists: name gives the calling
   task's name without adopting a thread ("?" for a thread that is no
   task). Until it is set, every message names task "?". */
void SetCallingTaskName(const char* (*name)());

/* The trace's, once, at start-up: observe is told of each misuse stop
   (Fatal, FatalF) before its message is written, with the call, the
   task's name and the description. */
void SetMisuseObserver(void (*observe)(const char* call, const char* task, const char* what));

} // namespace hosted::detail

#endif
