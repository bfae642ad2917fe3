#ifndef HOSTED_TRACE_FILE_H
#define HOSTED_TRACE_FILE_H
/* The writer of the trace: the events of every lane so far, as one text
   in the Trace Event Format (JSON Object Format), which Perfetto's UI,
   Chrome's trace viewer and qor-trace open. Events are ordered by time,
   then by the order they were emitted in: under virtual time two runs of
   one program with one setting and one key script give the same bytes.

   The writer reads a snapshot: a copy of the lanes, taken from memory
   (SnapshotOfLanes, from any thread, also while other threads still
   emit: it takes what their lanes have published), or read back from the
   raw records that a signal handler wrote (trace_raw.h). Both allocate:
   never from a signal handler. */

#include "src/trace/trace_event.h"

#include <set>
#include <stdint.h>
#include <string>
#include <vector>

namespace hosted::detail {

/* What the file says of the run (otherData), as start-up gives it. */
struct TraceRun
{
    const char* program = "program";
    const char* schedule = "host"; /* the mode's name */
    /* QOR_HOSTED_SCHEDULE's value that replays the run ("pct:4:2"). */
    const char* setting = "host";
    uint64_t number = 0;
    bool virtual_time = false;
    /* A failing run is one a setting repeats (random, pct, systematic):
       its trace is kept under QOR_HOSTED_TRACE_DIR (trace_control.h). */
    bool replayable = false;
};

/* The writer's input: the run, and each lane's events in their order. */
struct TraceSnapshot
{
    std::string program, schedule, setting;
    uint64_t number = 0;
    bool virtual_time = false;
    struct Lane
    {
        uint32_t index = 0; /* TraceLane::index */
        std::string name;
        uint64_t task = 0; /* the key of its task, 0: none */
        std::vector<TraceEvent> events;
    };
    std::vector<Lane> lanes;
    uint64_t dropped = 0;
    uint32_t capacity = 0; /* events per lane */
    int64_t end_ns = 0;    /* the trace's clock at the snapshot */
    std::string misuse;    /* the misuse stop's line, "" when none */
    /* The texts of the events' calls, where the events were read back (a
       raw record's call is text, not a pointer into the program): each
       once, at an address that stays. */
    std::set<std::string> calls;
};

/* The lanes in memory, now. */
TraceSnapshot SnapshotOfLanes(const TraceRun& run);

/* The file's text of snapshot. */
std::string TraceFileText(const TraceSnapshot& snapshot);

} // namespace hosted::detail

#endif
