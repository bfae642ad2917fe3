#ifndef HOSTED_BREAK_SOURCES_H
#define HOSTED_BREAK_SOURCES_H
/* What the console tells the idle watcher (idle_watcher.h) about the
   breaks that may still come from outside the program's tasks. Present
   only when the console is linked (weak: null otherwise, and then no break
   can come). Callable from any thread; allocate nothing. */

#include <stdint.h>

namespace hosted::detail {

/* Whether a live source of breaks is open now: keys read from a terminal
   or a pipe (or socket) whose end has not come, or the break socket
   listening. Never with a key script. True until the console has
   started. */
bool ConsoleBreaksLive() __attribute__((weak));

/* When the next scripted key is due (timer_device_clock.h's nanoseconds),
   kNeverNs when no key is left or there is no script. */
int64_t NextScriptedKeyNs() __attribute__((weak));

/* Under virtual time, the idle watcher's: raises the next scripted key if
   it is due at now_ns, and says whether it did. */
bool RaiseScriptedKey(int64_t now_ns) __attribute__((weak));

} // namespace hosted::detail

#endif
