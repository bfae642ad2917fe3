#ifndef HOSTED_CONSOLE_BREAKS_H
#define HOSTED_CONSOLE_BREAKS_H
/* The console's break socket (hosted/console.h): how qor-break reaches a
   program. Used by the console's reader only. */

namespace hosted::detail {

/* Listens on the abstract socket "qor-console.<pid>": the listening
   descriptor (non-blocking), or -1 when it cannot (the program then takes
   no breaks from other shells). */
int OpenBreakSocket();

/* Serves one waiting client of listener, if there is one: raise(code) for
   each letter c to f (code 0 to 3) it sends, answering each byte. Blocks
   at most a moment for a client that sends nothing. */
void ServeBreakClient(int listener, void (*raise)(unsigned code));

} // namespace hosted::detail

#endif
