#ifndef HOSTED_SCHEDULE_H
#define HOSTED_SCHEDULE_H
/* The stand-in's schedules, for tests: run a scenario under another mode
   (QOR_HOSTED_SCHEDULE host, platform, random:N, systematic:K:PATH or
   pct:N:D, with real or virtual time), explore it under many numbers N of
   random or pct, or under every schedule within a bound of preemptions
   (ExploreAll), and read what the scheduler counts.

   A program's mode is fixed when it starts. So a scenario runs in a fresh
   child process: the program itself (/proc/self/exe, with its own
   arguments and those of Options::arguments after them) is started again
   with the setting in its environment and QOR_HOSTED_SCENARIO=run:FD.
   In that child, the first call of RunUnder, RunEach, FirstFailingRandom,
   FirstFailingPct or ExploreAll starts nothing: it runs the body at once,
   in the calling task, writes the outcome to descriptor FD (under
   systematic, with the choice points met, as they are met) and ends the
   child with exit(): status 0 when the body returned true, 1 otherwise. The start-up's end runs then
   (the wait for child processes, the report of what is still held, with
   QOR_HOSTED_STRICT=1 its status).

   So the code of the program before the call runs again in every child,
   as the code before a GoogleTest death test does, and a program (a
   GoogleTest test: <hosted/schedule_gtest.h> starts only the current
   test) must reach the call without depending on what runs in children.
   One program, or one test, runs one body: its calls may give it different
   settings, but a child runs the body of the first call it reaches.

   A run fails when the child ends other than by exit status 0 after
   running the body: the body's false, an abort, a sanitizer report
   (whatever status the sanitizer gives), a signal, a misuse stop of the
   stand-in, a deadlock report (status 3), a report of held resources
   under QOR_HOSTED_STRICT=1, or the end of Options::limit_ms (the child
   is killed). A child that ends without having run the body (it never
   reached the call) fails too. The child's standard output and error are
   kept for the report; its standard input is /dev/null; its environment
   is the caller's with the setting's QOR_HOSTED_SCHEDULE and
   QOR_HOSTED_TIME in place of the caller's, without GoogleTest's
   sharding, and with ThreadSanitizer's atexit_sleep_ms=0 unless
   TSAN_OPTIONS sets it (a second less for each child).

   Callers: any task, but not a body itself (no nesting: a call inside a
   running body stops the program). A call blocks the calling task in the
   host until every child it started has ended (under platform or random
   it holds the CPU, until the scheduler sets it aside). Cost: one process
   per run, its start-up (a few milliseconds, more under a sanitizer) and
   the body; RunEach and FirstFailingRandom run up to Options::jobs of
   them at once. Not async-signal-safe. */

#include <functional>
#include <optional>
#include <stdint.h>
#include <string>
#include <vector>

namespace hosted {

enum class Mode
{
    Host,       /* tasks run in parallel (the default) */
    Platform,   /* one task at a time, by priority, as Exec schedules */
    Random,     /* one task at a time, chosen by a generator started from number */
    Systematic, /* one task at a time, the choices given by path (ExploreAll) */
    Pct         /* one task at a time, by random priorities that change at depth - 1 points (the last) */
};

/* Each mode's name in QOR_HOSTED_SCHEDULE, in the enum's order. */
inline constexpr const char* cModeNames[] = {"host", "platform", "random", "systematic", "pct"};
static_assert(sizeof cModeNames / sizeof cModeNames[0] == static_cast<int>(Mode::Pct) + 1,
              "cModeNames must name every Mode, in its order, up to the last, Pct");

/* What the bound K of systematic counts: preemptions (a choice other
   than the default at a switch point; systematic:K:PATH), delays (choice
   I costs I, at a switch point or a hand-over: the tasks skipped in the
   default's order; systematic:dK:PATH), or choices (any choice other
   than the default costs 1, at a switch point or a hand-over: the
   schedule's departures from the default; systematic:cK:PATH). */
enum class Bounding
{
    Preemptions,
    Delays,
    Choices
};

/* Each bounding's mark before K in systematic's setting, and the word for
   what it counts, in the enum's order. */
struct BoundingName
{
    const char* mark;
    const char* word;
};
inline constexpr BoundingName cBoundingNames[] = {{"", "preemption"}, {"d", "delay"}, {"c", "choice"}};

/* What alternative costs under bounding, at a switch point (at_switch) or
   a hand-over. */
inline uint32_t CostOfChoice(Bounding bounding, uint32_t alternative, bool at_switch)
{
    switch (bounding)
    {
    case Bounding::Delays:
        return alternative;
    case Bounding::Choices:
        return alternative != 0 ? 1 : 0;
    case Bounding::Preemptions:
        break;
    }
    return at_switch && alternative != 0 ? 1 : 0;
}

/* How a program runs: QOR_HOSTED_SCHEDULE and QOR_HOSTED_TIME. */
struct Setting
{
    Mode mode = Mode::Host;
    uint64_t number = 0;       /* N of random:N and pct:N:D */
    bool virtual_time = false; /* QOR_HOSTED_TIME=virtual */
    /* systematic:K:PATH: at most K preemptions (or delays); PATH, the
       alternative taken at each choice point in turn (0, the default,
       after it). */
    uint32_t bound = 0;
    std::vector<uint32_t> path{};
    Bounding bounding = Bounding::Preemptions;
    /* pct:N:D:S: the depth D, and S, the steps among which the D - 1
       priority change points fall. 0: not given; RunUnder, RunEach and
       FirstFailingPct then measure it (see FirstFailingPct) and run the
       setting with it, and a program run by itself under pct:N:D draws
       each change point log-uniformly over the steps 1 to 2^24. */
    uint32_t depth = 0;
    uint64_t steps = 0;
    /* Under random, pct and systematic, in a program with instrumented
       code (qor_instrument_memory, docs/schedules.md): the stable names
       of memory that is shared, whose every instrumented access is a
       switch point from the run's start (QOR_HOSTED_SHARED_MEMORY, the
       names in hexadecimal, comma-separated). ExploreAll,
       FirstFailingRandom and FirstFailingPct fill it from a first run
       (RunResult::shared_memory); in any run, memory a second task
       touches is shared from then on without it. */
    std::vector<uint64_t> shared_memory{};

    /* "QOR_HOSTED_SCHEDULE=random:7 QOR_HOSTED_TIME=virtual": the
       environment that gives a program this setting, both names always,
       and QOR_HOSTED_SHARED_MEMORY when shared_memory names any. */
    std::string Environment() const;
};

/* The setting of this program, as its start-up read it. */
Setting CurrentSetting();

/* Whether this program is a child that runs a scenario (started by the
   calls below, or by a replay command): its first call runs the body. */
bool IsScenarioChild();

/* How a run or an exploration goes. */
struct Options
{
    /* Arguments given to the child after the program's own (a later
       --gtest_filter=NAME replaces an earlier one). */
    std::vector<std::string> arguments;
    /* Each child's limit in milliseconds; then it is killed and fails. */
    uint32_t limit_ms = 60000;
    /* RunEach and FirstFailingRandom: children at once, at least 1. */
    unsigned jobs = 4;
    /* FirstFailingRandom: the first N, and whether time is virtual. */
    uint64_t first_number = 1;
    bool virtual_time = false;
    /* RunUnder: when not empty, the child writes the trace of its run to
       this file (QOR_HOSTED_TRACE), passing or failing. */
    std::string trace_file;
};

/* A choice point of a run under systematic: where the scheduler could
   hand the CPU to one of several tasks. Alternative 0 is the default:
   at a switch point the running task goes on (the others, 1 to
   alternatives - 1, are the ready tasks, oldest first, and each is a
   preemption); when the running task blocks or ends, the ready task
   that has waited longest (the others are free). */
struct ChoicePoint
{
    uint32_t alternatives = 0;
    uint32_t chosen = 0;
    bool at_switch = false; /* a switch point: a choice other than 0 is a preemption */
    /* The task of each alternative, by a name that is the same in every
       run in which each task makes its tasks in one order. */
    std::vector<uint64_t> tasks;
    /* The steps (RunResult::step_log) that ended before this point. */
    size_t steps_before = 0;
};

/* A step of a run under systematic: a task's run from one switch point to
   its next, its block or its end, and what it touched: the state of one
   task (its signals, or the messages of a port that signals it), a
   semaphore, or, 0, maybe anything (by names that are the same in every
   run in which each task makes its tasks and semaphores in one order). A step of task 0 is an event from outside the tasks
   that readied one while none ran. */
struct Step
{
    uint64_t task = 0;
    uint64_t touched = 0;
    /* It ended at a switch point, where its task could have gone on (not
       at a block, at the task's end, or as an event from outside): a
       switch to another task after it is a preemption. */
    bool at_switch = false;
};

/* The outcome of one run in a child. */
struct RunResult
{
    Setting setting;
    bool passed = false;
    bool body_ran = false;      /* the child reached the call and ran the body */
    bool body_returned = false; /* ... and the body returned (true or false) */
    bool timed_out = false;     /* killed at the end of the limit */
    int wait_status = -1;       /* the child's status as waitpid gives it */
    /* What the scheduler of the child counted when the body returned. */
    uint64_t switches = 0;
    uint64_t trace_hash = 0;
    uint64_t clock_ns = 0; /* ClockNs() in the child then */
    uint64_t steps = 0;    /* the scheduler's steps (switch points and hand-overs) then */
    /* Under systematic: every choice point the child met, up to its end,
       and a hash of which task ran each step of the whole run, once its
       child processes have ended (0 when it did not get there). */
    std::vector<ChoicePoint> choices;
    std::vector<Step> step_log; /* under systematic: every step, in order */
    /* Under systematic, in a program with instrumented code: the stable
       names of the memory that a second task touched, in the order met. */
    std::vector<uint64_t> shared_memory;
    uint64_t end_trace_hash = 0;
    std::string output;  /* its standard output and error, in one (the last MiB) */
    std::string command; /* the child's arguments, quoted for a shell */
    /* The trace of the run that the child wrote, "" for none:
       Options::trace_file, or, for a failing run with
       QOR_HOSTED_TRACE_DIR set, the file there named after its setting
       ("DIR/pct-4-2.json", docs/trace.md). */
    std::string trace_file;

    /* How the child ended, in a few words: "exit status 1", "signal 6
       (Aborted)", "killed at the end of its limit", and ", inside the
       scenario" or ", without running the scenario" when the body did not
       return. */
    std::string Ending() const;
    /* The environment and command that run this scenario again, by itself,
       in the foreground (a debugger may be put in front of it). */
    std::string ReplayCommand() const;
};

/* Runs body in a child under setting (see above). In that child: runs
   body and ends the process. */
RunResult RunUnder(const Setting& setting, const std::function<bool()>& body, const Options& options = {});

/* Runs body in a child under each of settings, up to options.jobs at a
   time; the results in the order of settings. In a child: as RunUnder. */
std::vector<RunResult> RunEach(const std::vector<Setting>& settings, const std::function<bool()>& body,
                               const Options& options = {});

/* For a program with instrumented code (qor_instrument_memory,
   docs/schedules.md): runs body once under systematic's default schedule
   (time virtual as options.virtual_time says) and returns that run, whose
   shared_memory names the memory that its tasks share. ExploreAll,
   FirstFailingRandom and FirstFailingPct begin so and give the names to
   every run after it (Setting::shared_memory), so that the first task to
   touch shared memory can be preempted there too; a failing first run is
   their result (Exploration::first_failing, counted as its first
   schedule). nullopt, without a run, in a program without instrumented
   code. In a child: as RunUnder. */
std::optional<RunResult> SharingRun(const std::function<bool()>& body, const Options& options = {});

/* Runs body under random:N for N from options.first_number to
   options.first_number + count - 1, up to options.jobs at a time, and
   returns the failing run of the lowest failing N (every N below it
   passed); nullopt when all of them pass. No N above a failing one is
   started; the call returns once those started before have ended. In a
   child: as RunUnder. */
std::optional<RunResult> FirstFailingRandom(const std::function<bool()>& body, uint64_t count,
                                            const Options& options = {});

/* How ExploreAll goes: Options (its virtual_time true by default, which
   makes a schedule a function of its path), and the bound. */
struct ExploreOptions : Options
{
    ExploreOptions() { virtual_time = true; }
    /* K: the most choices other than the default of a schedule, or
       preemptions, or delays. Choices are the default: on the yardstick
       of bug patterns (docs/schedules.md) they find every fault within
       K = 1, each within 104 schedules, where preemptions and delays miss
       the four whose fault needs an early switch to a task made behind 9
       or 99 others. */
    uint32_t bound = 2;
    Bounding bounding = Bounding::Choices;
    /* The reduction by sleep sets: a schedule that differs from one run
       before only in the order of steps that touch different tasks' state
       is not run (see ExploreAll). */
    bool reduce = false;
    /* The dynamic partial-order reduction (Flanagan and Godefroid), with
       sleep sets: a schedule is run only where a run before showed two
       dependent steps of different tasks whose order another schedule
       could reverse (see ExploreAll). Sound, as the sleep sets, for tasks
       that share state only through the stand-in's calls. */
    bool dpor = false;
    /* The most schedules run; the exploration stops there, not exhausted. */
    uint64_t most_schedules = 100000;
};

/* What ExploreAll found: what it covered. */
struct Exploration
{
    uint64_t schedules = 0; /* schedules run, the failing one included */
    uint32_t bound = 0;     /* K */
    Bounding bounding = Bounding::Preemptions;
    uint32_t most_preemptions = 0; /* the most that a schedule run used */
    uint32_t most_delays = 0;      /* ... delays */
    uint32_t most_choices = 0;     /* ... and choices other than the default */
    uint64_t distinct_traces = 0;  /* distinct traces of the whole runs (RunResult::end_trace_hash) */
    /* Schedules not run because the reduction showed each equivalent to
       one run (counted where they would have begun, within the bound). */
    uint64_t skipped_equivalent = 0;
    /* With dpor: the alternatives within the bound that no run's race
       asked for, and so were not run (the sleep sets' skips apart). */
    uint64_t skipped_by_dpor = 0;
    /* Alternatives that the reduction would have skipped but ran: the
       schedules they stand for may need more preemptions than the bound
       (see ExploreAll). */
    uint64_t kept_for_bound = 0;
    /* Under delays or choices: the reduction skipped schedules and the
       bound cut some, so a skipped one's equivalents may all lie beyond
       the bound; exhausted is then false. */
    bool skips_unproven = false;
    /* Alternatives not taken because they would exceed the bound: 0 means
       the exploration covered every schedule, bound or not. */
    uint64_t cut_by_bound = 0;
    /* Every schedule within the bound ran, or one equivalent to it that is
       within the bound too, and all passed. */
    bool exhausted = false;
    std::optional<RunResult> first_failing; /* its setting replays it alone */
};

/* Runs body in children under every schedule with at most options.bound
   preemptions (or delays, or choices), each once, and stops at the first that fails
   or after options.most_schedules. A preemption is a switch at a switch
   point where the running task could have gone on; a switch because the
   running task blocks or ends is free. A delay is a step of the default
   schedule's order skipped: alternative I of a choice point costs I
   delays, at a switch point or a hand-over.

   The strategy: stateless over the choice tree, with an iterative bound
   (as CHESS's iterative context bounding). Each schedule is a path of
   choices (systematic:cK:PATH, systematic:K:PATH or systematic:dK:PATH)
   after which the child takes the default; the child reports the choice
   points it met, and the parent runs every alternative of them within the
   bound, all schedules that cost 0 before those that cost 1, and so on;
   within a cost, the alternatives below a run in rounds over its choice
   points, the task made or readied last first at each. Choices (any
   choice but the default costs 1) are the default bound: on the yardstick
   of bug patterns (docs/schedules.md) they find every fault within K = 1
   and 104 schedules, where the free hand-overs of preemption bounding
   make n! orders of many tasks ready at once, and a task far back in the
   ready queue costs as many delays as tasks stand before it. Preemptions
   are the bound where the orders in which blocked tasks are woken matter:
   those cost nothing, so a small bound covers every order of the
   hand-overs, and the first failing schedule has the fewest preemptions.
   Delays are the cheaper bound where a fault needs only the next few
   tasks early. A bound that is exhausted is a guarantee that random and
   PCT (FirstFailingPct) cannot give.

   Fairness: a task that has made 200 switch points with others ready
   hands the CPU on for free (a spin-wait passes), and a livelock ends the
   run with "no progress: ..." (src/schedule/fairness.h).

   With options.reduce, sleep sets (Godefroid) leave out a schedule that
   only reorders steps which touch different tasks' state (Step) after a
   schedule run before: after an alternative has run from a choice point,
   its task sleeps in the schedules that take another alternative there,
   until a step that touches its state, or anything, runs; an alternative
   whose task sleeps is skipped (Exploration::skipped_equivalent). It is
   sound for programs whose tasks share state only through the
   stand-in's calls that are switch points (signals, ports, semaphores;
   a task's make, block or end counts as touching anything): two tasks that share plain memory, or objects of
   calls that are no switch points (FindPort, AddPort), between those
   calls interact where the stand-in sees nothing, so it is off by
   default. Within a bound of preemptions an alternative whose task
   sleeps is skipped only when the equivalent schedule that was run costs
   no more preemptions than the skipped one could (else it runs, and
   kept_for_bound counts it), so that exhausted holds with the reduction
   as without it. Under delays and choices that cost is not known from
   the steps: when the bound cut anything (cut_by_bound) and the
   reduction skipped anything, the exploration does not say exhausted
   (skips_unproven).

   With options.dpor, the dynamic partial-order reduction (Flanagan and
   Godefroid) with sleep sets: the first schedule is the default, and
   every other one is asked for by a race of a run before it, two
   dependent steps of different tasks whose order a schedule could
   reverse; within a bound the reversal is also asked for where the
   earlier step's task began its run of steps (Coons, Musuvathi and
   McKinley). It is sound where the sleep sets are, and off by default
   for the same reason; skipped_by_dpor counts what no race asked for.

   The body must be a function of its schedule (virtual time; no host
   threads that reach tasks at host times), or a path may not fit the
   program again (the child then stops with a message naming the choice
   point). The order is fixed: runs go in batches of up to
   4 * options.jobs, whose results are taken in the batch's order. In a
   child: as RunUnder. */
Exploration ExploreAll(const std::function<bool()>& body, const ExploreOptions& options = {});

/* Runs body under pct:N:depth:S for N from options.first_number to
   options.first_number + count - 1, as FirstFailingRandom does random
   (the lowest failing N, or nullopt). S, the steps, is steps, or when 0
   the steps of a first run under pct:0:1 (its default schedule, measured
   to the body's end) with a margin of a half, as RunUnder and RunEach
   measure it for a pct setting without S; that first run's failure is
   returned as the lowest. In a child: as RunUnder. */
std::optional<RunResult> FirstFailingPct(const std::function<bool()>& body, uint64_t count, uint32_t depth,
                                         uint64_t steps = 0, const Options& options = {});

/* The program's clock (<hosted/program_clock.h>) since the program
   started, in nanoseconds: virtual time under QOR_HOSTED_TIME=virtual (it
   moves only when no task can run), the host's monotonic time otherwise.
   Any task. */
uint64_t ClockNs();

/* The switches of the one-CPU modes so far: how many, and a hash of the
   sequence of tasks handed the CPU. Runs of one program with one N
   (and one script of keys) under virtual time give equal values. In host
   mode there are none: the count is 0, the hash that of no switch. Any
   task. */
uint64_t SwitchCount();
uint64_t SwitchTraceHash();

} // namespace hosted

#endif
