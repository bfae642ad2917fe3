#ifndef HOSTED_TRACE_CONTROL_H
#define HOSTED_TRACE_CONTROL_H
/* Whether and where the trace of a run is written:

     QOR_HOSTED_TRACE=FILE        the trace of the whole run, written at
                                  its end (see WriteTraceAtEnd)
     QOR_HOSTED_TRACE_EVENTS=N    events kept per lane (host thread), 1 to
                                  16777216, 65536 when unset; later ones
                                  are dropped and counted
     QOR_HOSTED_TRACE_DIR=DIR     a failing run under random writes
                                  DIR/random-N.json beside its replay line

   Either of FILE or DIR switches tracing on, from start-up on. */

#include "src/trace/trace_file.h"

#include <stdint.h>

namespace hosted::detail {

/* Start-up's, once, after the schedule's settings and before the first
   task: reads the settings above (a malformed one ends the program with
   one line on standard error and status 2), and with FILE or DIR set
   switches tracing on, with program time from now_ns (its value at the
   start: start_ns), arms the writing at an abort and at a crash
   (SIGSEGV, SIGBUS, with a crash instant), and tells the trace of the
   blocks poisoned as they are freed (base/freed_poison.h). */
void StartTrace(const TraceRun& run, int64_t (*now_ns)(), int64_t start_ns);

/* Writes FILE, once (later calls do nothing): the program's end, exit,
   the deadlock report, an abort. Any thread; a line on standard error
   when the file cannot be made. */
void WriteTraceAtEnd();

/* A failing run under random (the schedule's replay line, whose caller
   decides): writes DIR/random-N.json, once, and names it on standard
   error. Nothing without DIR. */
void WriteTraceOfFailingRun();

} // namespace hosted::detail

#endif
