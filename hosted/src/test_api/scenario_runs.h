#ifndef HOSTED_SCENARIO_RUNS_H
#define HOSTED_SCENARIO_RUNS_H
/* The children of <hosted/schedule.h>: started with posix_spawn, their
   output (standard output and error on one pipe) and their outcome
   record (a pipe at descriptor kRecordFd) read while they run, each
   within its own limit. Used by one thread at a time; the thread blocks
   only in AwaitOne. Every descriptor made here is close-on-exec in the
   caller, so that children started side by side do not hold each other's
   pipes. */

#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hosted::detail {

/* The descriptor at which a child finds the write end of its record pipe. */
constexpr int kRecordFd = 3;

/* The most of a child's output that is kept: its end. */
constexpr size_t kKeptOutput = 1 << 20;

struct ScenarioRun
{
    ScenarioRun() = default;
    ScenarioRun(const ScenarioRun&) = delete;
    ScenarioRun& operator=(const ScenarioRun&) = delete;
    /* Kills and reaps a child still running, closes the pipes. */
    ~ScenarioRun();

    uint64_t index = 0; /* the caller's: which of its runs */
    pid_t pid = -1;
    int output_fd = -1; /* read end; -1 once at its end */
    int record_fd = -1; /* read end; -1 once at its end */
    int exit_fd = -1;   /* the child's pidfd, readable once it has ended; -1 without */
    int64_t deadline_ns = 0;
    bool timed_out = false;
    bool reaped = false;
    int wait_status = -1;
    std::string output, record;
};

/* Starts argv[0] with argv and envp; its standard input /dev/null, its
   standard output and error the output pipe, kRecordFd the record pipe.
   false when it could not be started (run.output says why). */
bool StartScenarioRun(ScenarioRun& run, const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                      uint32_t limit_ms);

/* Blocks until one of runs (started, not yet reaped) has ended and has
   been reaped, reading every run's pipes meanwhile; kills a run whose
   limit has passed. Returns the index of the reaped run. */
size_t AwaitOne(const std::vector<ScenarioRun*>& runs);

} // namespace hosted::detail

#endif
