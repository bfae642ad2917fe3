#ifndef HOSTED_REPLAY_LINE_H
#define HOSTED_REPLAY_LINE_H
/* The line that replays a failing run ("hosted: replay this run with
   QOR_HOSTED_SCHEDULE=random:N ..."), under the modes whose runs a
   setting repeats (random, pct, systematic). It is made at start-up, so
   that the failing ways out only write it: an exit with a status other
   than 0 (a failed test, a leak under QOR_HOSTED_STRICT), an abort (a
   failed assertion, a detected misuse), a crash, a sanitizer's report. A
   scenario's child (QOR_HOSTED_SCENARIO) leaves the line to its parent,
   whose replay command has the program and its arguments as well; on
   those ways out it writes the trace of its failing run all the same
   (trace/trace_control.h, QOR_HOSTED_TRACE_DIR). */

#include "src/schedule/schedule_settings.h"

namespace hosted::detail {

/* Start-up, once, before the program runs: when schedule is replayable,
   makes the line of schedule's setting (unless the program is a
   scenario's child) and arms the ways out above; nothing otherwise. */
void ArmReplayLine(const Schedule& schedule);

/* Writes the line on standard error, once (nothing when none was made),
   and the trace of the failing run. Async-signal-safe; any thread: a
   signal's handler, a sanitizer's death path. */
void WriteReplayLine();
/* The same, not from a signal handler: the program's end with a status
   other than 0, a report that ends it (the trace is then made from the
   lanes in memory, as at every end). */
void WriteReplayLineAtEnd();

} // namespace hosted::detail

#endif
