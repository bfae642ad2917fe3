#ifndef HOSTED_TRACE_CONTROL_H
#define HOSTED_TRACE_CONTROL_H
/* Whether and where the trace of a run is written:

     QOR_HOSTED_TRACE=FILE        the trace of the whole run, written at
                                  its end
     QOR_HOSTED_TRACE_EVENTS=N    events kept per lane (host thread), 1 to
                                  16777216, 65536 when unset; later ones
                                  are dropped and counted
     QOR_HOSTED_TRACE_DIR=DIR     a failing run of a schedule that a
                                  setting repeats (random, pct,
                                  systematic) keeps its trace as
                                  DIR/<setting>.json ("pct-4-2.json",
                                  base/failing_trace_name.h) and names it
                                  on standard error

   Either of FILE or DIR switches tracing on, from start-up on.

   The endings that write FILE: the program's end (main returns, or any
   task calls exit, with any status), a misuse stop, the deadlock report,
   the no-progress report (a livelock under a fair schedule), an abort (a failed assertion, glibc's), a crash (SIGSEGV, SIGBUS,
   SIGFPE, SIGILL) and SIGQUIT (after which the task report ends the
   program). Each of them but the end with status 0 writes DIR's file too.
   A kill writes nothing: SIGKILL, or a signal that ends the program by
   its default action (SIGTERM or SIGINT without the console, SIGHUP,
   SIGPIPE, ...).

   The file is written beside its final name (FILE.partial) and renamed
   at the end, and the file of an earlier run is removed at start, so
   that a run that wrote nothing leaves no file that passes for its own.
   A write, close or rename that fails is said in one line on standard
   error; the program's status stays its own. Where a signal handler
   writes it (a crash, an abort, SIGQUIT), it writes the lanes' raw
   records (trace_raw.h) with write(2) only, and starts the program again
   as the converter, which writes the file from them before the signal
   takes its course. */

#include "src/trace/trace_file.h"

#include <stdint.h>

namespace hosted::detail {

/* Start-up's, once, after the schedule's settings and before the first
   task: reads the settings above and switches tracing on with FILE or
   DIR, with program time from now_ns (its value at the start: start_ns).
   Refused, with one line on standard error and status 2, as a malformed
   setting: a count of events that is none; a path longer than the
   system takes (PATH_MAX, or a part of it beyond NAME_MAX) or whose
   folder does not exist or cannot be written; FILE that is not a regular
   file (a FIFO, a terminal or other device, a folder, a socket); DIR
   that is not a folder. Arms the writing at an abort and a crash (with a
   crash instant), and tells the trace of the blocks poisoned as they are
   freed (base/freed_poison.h). */
void StartTrace(const TraceRun& run, int64_t (*now_ns)(), int64_t start_ns);

/* Start-up's, after the console and the task report have taken SIGQUIT:
   SIGQUIT writes the trace (a quit instant) and then takes its course.
   Nothing when SIGQUIT is ignored (a shell's background job). */
void ArmTraceAtQuit();

/* Writes FILE, once (later calls do nothing): the program's end, exit,
   the deadlock report, a misuse stop. Any thread; not from a signal
   handler. */
void WriteTraceAtEnd();

/* A failing run (the schedule's replay line, whose caller decides):
   writes DIR's file, once, and names it on standard error. Nothing
   without DIR, or for a schedule no setting repeats. Any thread; in a
   signal handler (in_handler) it writes the raw records and starts the
   converter on them (async-signal-safe), elsewhere it builds the file
   from the lanes in memory. */
void WriteTraceOfFailingRun(bool in_handler);

/* The converter's argv[0]: the program started again from a signal
   handler, with the raw records' path and the file's as its arguments. */
inline constexpr char kTraceConverterName[] = "qor-hosted: writing the trace";

/* The converter's main: writes final from the raw records in partial
   (replacing partial by it); 0, or 1 with a line on standard error. */
int ConvertRawTrace(const char* partial, const char* final_path);

} // namespace hosted::detail

#endif
