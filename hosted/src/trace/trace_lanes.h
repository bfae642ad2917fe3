#ifndef HOSTED_TRACE_LANES_H
#define HOSTED_TRACE_LANES_H
/* The lanes of the trace (trace_event.h) as the writer and the control
   see them: made one per host thread on its first event, linked in one
   list that only grows, never freed. */

#include "src/trace/trace_event.h"

#include <stddef.h>
#include <stdint.h>

namespace hosted::detail {

/* Start-up's, once, before tracing is switched on: each lane holds at
   most events_per_lane events; now_ns gives program time (ns), start_ns
   its value at the program's start; stepped: the trace's clock follows
   the schedule's steps (TraceStep, under virtual time). */
void ConfigureTraceLanes(uint32_t events_per_lane, int64_t (*now_ns)(), int64_t start_ns, bool stepped);
uint32_t TraceLaneCapacity();
bool TraceStepped();

/* The newest lane; each links to the one made before it. */
TraceLane* NewestTraceLane();

/* lane's name, copied into out (size bytes, NUL-terminated), and the key
   of its task (0: none). Takes no lock and allocates nothing: a signal
   handler's too. */
uint64_t CopyTraceLaneName(const TraceLane& lane, char* out, size_t size);

/* A signal handler's instant (a crash, an abort, SIGQUIT) on the calling
   thread's lane, if it has one and room in its chunk: no lane or chunk
   is made, no clock read (it takes the time of the lane's last event). */
void TraceInstantInHandler(TraceInstant instant, const char* detail);

/* The misuse stop's line (for the Misuse instant), "" when none. */
const char* TraceMisuseLine();
/* base/fatal.h's observer: records the stop's line and its instant. */
void TraceMisuse(const char* call, const char* task, const char* what);

} // namespace hosted::detail

#endif
