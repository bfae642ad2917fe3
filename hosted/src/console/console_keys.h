#ifndef HOSTED_CONSOLE_KEYS_H
#define HOSTED_CONSOLE_KEYS_H
/* How the requester and the console share the terminal. Both are present
   only when the console is linked (weak: null otherwise). */

namespace hosted::detail {

/* Stops the console from reading keys until ConsoleReleaseKeys; returns
   once its reader no longer reads them. Claims nest. Callable from any
   task, but not from the console's own reader. */
void ConsoleClaimKeys() __attribute__((weak));
/* Ends one ConsoleClaimKeys. */
void ConsoleReleaseKeys() __attribute__((weak));

} // namespace hosted::detail

#endif
