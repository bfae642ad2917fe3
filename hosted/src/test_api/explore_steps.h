#ifndef HOSTED_EXPLORE_STEPS_H
#define HOSTED_EXPLORE_STEPS_H
/* What the explorations of <hosted/schedule.h> (explore_all.cpp, the
   sleep sets; explore_dpor.cpp, the dynamic partial-order reduction)
   share about the steps of a run (hosted::Step): when two depend on each
   other, the sleepers of a sleep set, what a switch costs in preemptions,
   and whether a skip keeps the bound. Pure functions of their arguments. */

#include <hosted/schedule.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdint.h>
#include <vector>

namespace hosted::detail {

/* Whether two steps may change what the other does: one touches
   anything, or both the same task's state or object, or one the other's
   task, or both are of one task. */
inline bool StepsDepend(const Step& a, const Step& b)
{
    return a.touched == 0 || b.touched == 0 || a.task == b.task || a.touched == b.touched || a.touched == b.task ||
           b.touched == a.task;
}

struct Sleeper
{
    uint64_t task;
    uint64_t touched; // what its step touches; 0: maybe anything
    // Where its step ran in the schedule that put it to sleep (an index of
    // the steps, shared by every run below), and how it ended; not placed
    // when that step is not known (its task did not run first there).
    uint32_t step_at;
    bool at_switch;
    bool placed;
};

// Whether step may change what sleeper's step does, or be changed by it:
// it touches anything, or the same task's state, or the other task itself.
inline bool Dependent(const Step& step, const Sleeper& sleeper)
{
    return StepsDepend(step, {sleeper.task, sleeper.touched, sleeper.at_switch});
}

inline void Wake(std::vector<Sleeper>& sleep, const Step& step)
{
    sleep.erase(std::remove_if(sleep.begin(), sleep.end(), [&](const Sleeper& s) { return Dependent(step, s); }),
                sleep.end());
}

inline const Sleeper* Asleep(const std::vector<Sleeper>& sleep, uint64_t task)
{
    const auto found = std::find_if(sleep.begin(), sleep.end(), [&](const Sleeper& s) { return s.task == task; });
    return found != sleep.end() ? &*found : nullptr;
}

// What a switch from step `from` to a step of task `to` costs in
// preemptions.
inline uint32_t Transition(const Step& from, uint64_t to)
{
    return from.at_switch && from.task != to ? 1 : 0;
}

// Whether, under preemption bounding, every schedule that runs sleeper's
// step at the choice point `point` of steps (taking a choice there that
// costs `cost`) costs at least as much as its equivalent that ran the step
// where the sleeper was put to sleep (see explore_all.cpp).
inline bool SkipKeepsTheBound(const std::vector<Step>& steps, const Sleeper& sleeper, size_t point_steps, uint32_t cost)
{
    const size_t p = sleeper.step_at;
    if (!sleeper.placed || p >= point_steps || point_steps > steps.size())
        return false;
    const Step t{sleeper.task, sleeper.touched, sleeper.at_switch};
    const Step& after = steps[p];              // the first step after p in the skipped schedule
    const Step& before_q = steps[point_steps - 1];
    int64_t difference = Transition(t, after.task) - static_cast<int64_t>(cost);
    if (p > 0)
        difference += static_cast<int64_t>(Transition(steps[p - 1], t.task)) - Transition(steps[p - 1], after.task);
    // The worst step after t: t's own task going on, which S' reaches by a
    // switch after q - 1 and S for nothing.
    difference += before_q.at_switch ? 1 : 0;
    return difference <= 0;
}

// What the run used of each bound.
inline void Count(const RunResult& run, Exploration& found)
{
    uint32_t used[std::size(cBoundingNames)] = {};
    for (const ChoicePoint& point : run.choices)
        for (size_t b = 0; b < std::size(cBoundingNames); ++b)
            used[b] += CostOfChoice(static_cast<Bounding>(b), point.chosen, point.at_switch);
    found.most_preemptions = std::max(found.most_preemptions, used[static_cast<int>(Bounding::Preemptions)]);
    found.most_delays = std::max(found.most_delays, used[static_cast<int>(Bounding::Delays)]);
    found.most_choices = std::max(found.most_choices, used[static_cast<int>(Bounding::Choices)]);
}

/* A run counted: one schedule more, what it used of each bound, and its
   trace among those seen. */
inline void Tally(const RunResult& run, Exploration& found, std::set<uint64_t>& traces)
{
    ++found.schedules;
    Count(run, found);
    traces.insert(run.end_trace_hash != 0 ? run.end_trace_hash : run.trace_hash);
}

/* The setting of the schedule of path within options' bound, the memory
   that the tasks share named (SharingRun). */
inline Setting ScheduleOf(const ExploreOptions& options, std::vector<uint32_t> path,
                          const std::vector<uint64_t>& shared)
{
    Setting setting{Mode::Systematic, 0, options.virtual_time};
    setting.bound = options.bound;
    setting.bounding = options.bounding;
    setting.path = std::move(path);
    setting.shared_memory = shared;
    return setting;
}

/* The memory the tasks share, from a first run (SharingRun), into
   *shared: its accesses are switch points in every schedule, its names
   fixed for all of them, so that a path names one schedule throughout.
   False when that first run failed: it is then found's first schedule
   and its first failing one. */
inline bool SharedMemory(const std::function<bool()>& body, const Options& options, Exploration& found,
                         std::vector<uint64_t>* shared)
{
    std::optional<RunResult> sharing = SharingRun(body, options);
    if (!sharing)
        return true;
    if (!sharing->passed)
    {
        found.schedules = 1;
        found.first_failing = std::move(*sharing);
        return false;
    }
    *shared = std::move(sharing->shared_memory);
    return true;
}

/* Whether a task's quantum ran out in run (a fair switch, free though
   it follows a switch point): switches after a step that ended at a
   switch point beyond the preemptions its choices made. */
inline bool FairSwitched(const RunResult& run)
{
    uint64_t switched = 0, preempted = 0;
    for (size_t i = 1; i < run.step_log.size(); ++i)
        switched += Transition(run.step_log[i - 1], run.step_log[i].task);
    for (const ChoicePoint& point : run.choices)
        preempted += CostOfChoice(Bounding::Preemptions, point.chosen, point.at_switch);
    return switched > preempted;
}

/* ExploreAll with options.dpor (explore_dpor.cpp). */
Exploration ExploreDpor(const std::function<bool()>& body, const ExploreOptions& options);

} // namespace hosted::detail

#endif
