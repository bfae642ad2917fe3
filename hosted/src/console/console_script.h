#ifndef HOSTED_CONSOLE_SCRIPT_H
#define HOSTED_CONSOLE_SCRIPT_H
/* Scripted break keys: QOR_HOSTED_KEYS="1500:e 4000:f 9000:c" raises
   CTRL-E, CTRL-F and CTRL-C in the main task, as the console raises the
   keys it reads, 1500, 4000 and 9000 ms after the program's start. With a
   script the console reads no standard input and listens on no break
   socket: a run takes its breaks from the script alone (SIGINT and
   SIGTERM still arrive as CTRL-C).

   The times are of the program's clock: under virtual time the virtual
   clock's (the idle watcher raises each key when the clock reaches it, so
   a run is the same every time), under real time the real monotonic
   clock's (the console's reader raises it). Read once, by the console's
   start. */

#include <stdint.h>
#include <vector>

namespace hosted::detail {

struct ScriptedKey
{
    int64_t at_ns; /* when: ProgramStartNs() plus the script's milliseconds */
    unsigned code; /* 0 to 3: CTRL-C to CTRL-F */
};

/* Reads QOR_HOSTED_KEYS into keys, in the script's order (times never
   decrease). False when it is unset or empty; a blank script (whitespace
   only) is one without keys. A malformed script ends the program with one line on
   standard error and exit status 2. */
bool ReadKeyScript(std::vector<ScriptedKey>& keys);

} // namespace hosted::detail

#endif
