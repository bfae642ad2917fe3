#ifndef HOSTED_BREAK_SOURCES_H
#define HOSTED_BREAK_SOURCES_H
/* What the console tells the idle watcher (schedule/idle_watcher.h) about
   the breaks that may still come from outside the program's tasks: the
   console registers them as a source of events (schedule/event_source.h)
   as it starts; without the console, no break can come. Callable from any
   thread; allocate nothing. */

#include <stdint.h>

namespace hosted::detail {

/* Whether a live source of breaks is open now: keys read from a terminal
   or a pipe (or socket) whose end has not come, or the break socket
   listening. Never with a key script. True until the console has
   started. */
bool ConsoleBreaksLive();

/* When the next scripted key is due (program time, program_time.h),
   kNeverNs when no key is left or there is no script. */
int64_t NextScriptedKeyNs();

/* Under virtual time, the idle watcher's: raises the next scripted key if
   it is due at now_ns, and says whether it did. */
bool RaiseScriptedKey(int64_t now_ns);

} // namespace hosted::detail

#endif
