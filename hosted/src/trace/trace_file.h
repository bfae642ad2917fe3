#ifndef HOSTED_TRACE_FILE_H
#define HOSTED_TRACE_FILE_H
/* The writer of the trace: the events of every lane so far, as one file
   in the Trace Event Format (JSON Object Format), which Perfetto's UI,
   Chrome's trace viewer and qor-trace open. Callable from any thread,
   also while other threads still emit (it takes what their lanes have
   published); it allocates, so from a signal handler only where the
   program is lost anyway (an abort). Events are ordered by time, then by
   the order they were emitted in: under virtual time two runs of one
   program with one setting and one key script give the same bytes. */

#include <stdint.h>

namespace hosted::detail {

/* What the file says of the run (otherData). */
struct TraceRun
{
    const char* program = "program";
    const char* schedule = "host";
    uint64_t number = 0;
    bool virtual_time = false;
};

/* Writes the trace to path (made or replaced); false, with nothing
   written, when it cannot be made. */
bool WriteTraceFile(const char* path, const TraceRun& run);

} // namespace hosted::detail

#endif
