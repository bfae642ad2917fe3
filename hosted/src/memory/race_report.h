#ifndef HOSTED_RACE_REPORT_H
#define HOSTED_RACE_REPORT_H
/* The report of a data race (race_detector.h), on standard error, in one
   write:

     hosted: data race: task "B" writes 4 bytes at 0x55d0c0e0 (the global counter of lost_update), and task "A" read it before, unordered:
       write by task "B" at /src/lost_update.cpp:14 (Increment())
       read by task "A" at /src/lost_update.cpp:13 (Increment())

   The places: the access's return address into the instrumented code
   (__builtin_return_address in the entry point), its loaded object and
   offset found with dladdr, and file, line and function by binutils'
   addr2line on that object (the code needs debug information, -g; without
   it or without addr2line, the object and offset). What the memory is:
   the symbol that holds it, from dladdr or else binutils' nm on the
   object (a global or a static), or "the heap or a stack". The replay line
   follows at the run's end (replay_line.h). Runs the tools as child
   processes and allocates: not for a signal handler. */

#include <stdint.h>

namespace hosted::detail {

struct RaceSide
{
    const char* task;
    uintptr_t pc;
    bool write;
};

/* earlier's access and later's, of size bytes at address, race. */
void ReportRace(uintptr_t address, unsigned size, const RaceSide& earlier, const RaceSide& later);

} // namespace hosted::detail

#endif
