// hosted::ExploreAll with options.dpor (<hosted/schedule.h>): the dynamic
// partial-order reduction of Flanagan and Godefroid ("Dynamic
// partial-order reduction for model checking software", 2005), with sleep
// sets, stateless, one child a schedule, as explore_all.cpp explores the
// whole tree.
//
// A schedule is a path of choices, then the default (explore_all.cpp).
// The first is the default schedule; every other is asked for by a race
// in a run before it: two steps i < j of different tasks that depend on
// each other (StepsDepend, over what each step touched) where i does not
// happen before the step of j's task before j (vector clocks over the
// run's steps: a step happens after the earlier ones of its task and
// after every earlier step it depends on). The order of i and j could be
// reversed, so the choice point before i gets j's task as an alternative,
// or, when that task could not run there, every alternative. Only the
// latest such i for each j is taken: a reversal of an earlier one is
// reached through it. Within a bound, as Coons, Musuvathi and McKinley
// do ("Bounded partial-order reduction", 2013), the alternative is also
// put at the choice point where i's task began the run of steps that
// holds i, so that the reversal is reached by switching there (often a
// hand-over, free under preemptions) rather than by a preemption the
// bound may not have left.
//
// A choice point belongs to the run that met it first after its own
// choices (Run::first on): a race in a later run that shares the path up
// to that point adds to the alternatives of the run it belongs to, once
// each (Run::taken). Each alternative becomes a node, which waits with
// the others of its cost (in the bound's unit) for its turn, the cheapest
// first, the latest made first among them.
//
// Sleep sets: a node carries the tasks asleep at its point (the sleepers
// of the run it branches from, woken by the steps up to there, and that
// run's own default there, whose schedule ran), and an alternative whose
// task sleeps is not run (Exploration::skipped_equivalent), under the
// same rule within a bound as explore_all.cpp's. A node carries only
// those sleepers, not those of the other alternatives taken at its point
// before it: a smaller sleep set, which skips less, is as sound.
#include "src/test_api/explore_steps.h"

#include <hosted/schedule.h>

#include <algorithm>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace hosted::detail {

namespace {

// A run's choice point, as the exploration keeps it.
struct Point
{
    uint32_t alternatives;
    uint32_t chosen;
    uint32_t steps_before;
    bool at_switch;
    std::vector<uint64_t> tasks; // of each alternative
};

// A run's record, and the choice points it owns (first onwards).
struct Run
{
    std::shared_ptr<Run> parent; // the owner of the points before first
    std::weak_ptr<Run> self;
    uint32_t first = 0;
    uint32_t cost = 0; // of its path, in the bound's unit
    std::vector<Point> points;
    std::vector<Step> steps;
    std::vector<Sleeper> sleep; // as its own last choice was taken
    bool fair_switched = false;
    std::set<std::pair<uint32_t, uint32_t>> taken; // (point, alternative) asked for below it
};

struct Node
{
    std::shared_ptr<Run> owner; // nullptr: the default schedule
    uint32_t point = 0;
    uint32_t alternative = 0;
    uint32_t cost = 0;
    std::vector<Sleeper> sleep;

    std::vector<uint32_t> Path() const
    {
        if (!owner)
            return {};
        std::vector<uint32_t> path;
        path.reserve(point + 1);
        for (uint32_t j = 0; j < point; ++j)
            path.push_back(owner->points[j].chosen);
        path.push_back(alternative);
        return path;
    }
};

// The step that follows point in steps: the chosen task's (after an
// event from outside, which a hand-over from an idle CPU records first).
size_t StepAfter(const Point& point, const std::vector<Step>& steps)
{
    size_t s = point.steps_before;
    if (s < steps.size() && steps[s].task == 0)
        ++s;
    return s;
}

// The most clock entries (steps times tasks) a run's race search keeps; a
// run beyond it asks for every alternative of the points it owns.
constexpr size_t kMostClockEntries = size_t(1) << 26;

class Dpor
{
public:
    Dpor(const ExploreOptions& options, Exploration& found)
        : m_Options(options), m_Found(found), m_Queues(options.bound + 1)
    {
        m_Queues[0].push_back(Node{});
    }

    // The next node to run, the cheapest first; false when none is left.
    bool Next(Node* node)
    {
        for (std::vector<Node>& queue : m_Queues)
            if (!queue.empty())
            {
                *node = std::move(queue.back());
                queue.pop_back();
                return true;
            }
        return false;
    }

    bool Empty() const
    {
        for (const std::vector<Node>& queue : m_Queues)
            if (!queue.empty())
                return false;
        return true;
    }

    // A passing run of node: kept, its races asking for alternatives.
    void Ran(const Node& node, const RunResult& result)
    {
        auto run = std::make_shared<Run>();
        run->self = run;
        run->parent = node.owner;
        run->first = node.owner ? node.point + 1 : 0;
        run->cost = node.cost;
        run->sleep = node.sleep;
        run->steps = result.step_log;
        run->fair_switched = FairSwitched(result);
        run->points.reserve(result.choices.size());
        for (const ChoicePoint& point : result.choices)
            run->points.push_back({point.alternatives, point.chosen, static_cast<uint32_t>(point.steps_before),
                                   point.at_switch, point.tasks});
        CountOwned(*run);
        AskForRaces(run);
    }

    // What the races left out: the alternatives within the bound that no
    // race asked for.
    uint64_t Unasked() const { return m_WithinBound - m_Asked; }

private:
    // The alternatives of the points run owns: within the bound, or cut.
    void CountOwned(const Run& run)
    {
        for (size_t c = run.first; c < run.points.size(); ++c)
            for (uint32_t a = 1; a < run.points[c].alternatives; ++a)
            {
                if (run.cost + CostOfChoice(m_Options.bounding, a, run.points[c].at_switch) > m_Options.bound)
                    ++m_Found.cut_by_bound;
                else
                    ++m_WithinBound;
            }
    }

    void AskForRaces(const std::shared_ptr<Run>& run)
    {
        const std::vector<Step>& steps = run->steps;
        const size_t n = steps.size();
        std::vector<int64_t> point_of(n, -1);
        for (size_t c = 0; c < run->points.size(); ++c)
        {
            const size_t s = StepAfter(run->points[c], steps);
            if (s < n)
                point_of[s] = static_cast<int64_t>(c);
        }
        std::map<uint64_t, uint32_t> index;
        for (const Step& step : steps)
            if (step.task != 0)
                index.emplace(step.task, static_cast<uint32_t>(index.size()));
        const size_t tasks = index.size();
        if (n * (tasks + 1) > kMostClockEntries)
        {
            for (size_t c = run->first; c < run->points.size(); ++c)
                for (uint32_t a = 1; a < run->points[c].alternatives; ++a)
                    Take(*run, static_cast<uint32_t>(c), a);
            return;
        }
        // clock[j * tasks + t]: how many steps of task t happen before
        // step j or are it.
        std::vector<uint32_t> clock(n * tasks, 0);
        std::vector<uint32_t> local(n, 0);          // the place of a step among its task's
        std::vector<int64_t> last(tasks, -1);       // the latest step of each task so far
        std::vector<uint32_t> made(tasks, 0);       // steps of each task so far
        for (size_t j = 0; j < n; ++j)
        {
            const bool event = steps[j].task == 0;
            const uint32_t p = event ? 0 : index[steps[j].task];
            uint32_t* mine = &clock[j * tasks];
            const int64_t before = event ? -1 : last[p];
            if (before >= 0)
                std::copy_n(&clock[static_cast<size_t>(before) * tasks], tasks, mine);
            int64_t race = -1;
            for (size_t i = j; i-- > 0;)
            {
                if (!StepsDepend(steps[i], steps[j]))
                    continue;
                const uint64_t other = steps[i].task;
                if (!event && race < 0 && other != 0 && other != steps[j].task)
                {
                    const bool ordered =
                        before >= 0 && clock[static_cast<size_t>(before) * tasks + index[other]] >= local[i];
                    if (!ordered)
                        race = static_cast<int64_t>(i);
                }
                const uint32_t* theirs = &clock[i * tasks];
                for (size_t t = 0; t < tasks; ++t)
                    mine[t] = std::max(mine[t], theirs[t]);
            }
            if (event)
                continue;
            local[j] = ++made[p];
            mine[p] = local[j];
            last[p] = static_cast<int64_t>(j);
            if (race >= 0)
                Reverse(run, static_cast<size_t>(race), steps[j].task, point_of);
        }
    }

    // Asks for the schedules that run task before step i.
    void Reverse(const std::shared_ptr<Run>& run, size_t i, uint64_t task, const std::vector<int64_t>& point_of)
    {
        const std::vector<Step>& steps = run->steps;
        if (point_of[i] >= 0)
            AskAt(run, static_cast<uint32_t>(point_of[i]), task);
        // Where i's task began the run of its steps that holds i.
        size_t k = i;
        while (k > 0 && steps[k - 1].task == steps[i].task)
            --k;
        if (k != i && point_of[k] >= 0)
            AskAt(run, static_cast<uint32_t>(point_of[k]), task);
    }

    // task at point c of run (or of the run that owns c): its
    // alternative, or every alternative where it could not run.
    void AskAt(const std::shared_ptr<Run>& run, uint32_t c, uint64_t task)
    {
        Run* owner = run.get();
        while (c < owner->first)
            owner = owner->parent.get();
        const Point& point = owner->points[c];
        const auto it = std::find(point.tasks.begin(), point.tasks.end(), task);
        if (it != point.tasks.end() && point.tasks.size() == point.alternatives)
        {
            const uint32_t a = static_cast<uint32_t>(it - point.tasks.begin());
            if (a != point.chosen)
                Take(*owner, c, a);
            return;
        }
        for (uint32_t a = 0; a < point.alternatives; ++a)
            if (a != point.chosen)
                Take(*owner, c, a);
    }

    // Alternative a at owner's point c becomes a node, once, unless the
    // bound cuts it or its task sleeps there.
    void Take(Run& owner, uint32_t c, uint32_t a)
    {
        if (!owner.taken.insert({c, a}).second)
            return;
        const Point& point = owner.points[c];
        // The path to the node is the owner's choices before c, then a:
        // its cost is theirs, which may exceed the owner's own cost when
        // c lies past a choice the owner's run made itself.
        const uint32_t before = CostBefore(owner, c);
        const uint32_t cost = CostOfChoice(m_Options.bounding, a, point.at_switch);
        if (before + cost > m_Options.bound)
            return; // counted with the run's own points
        ++m_Asked;
        std::vector<Sleeper> sleep = SleepAt(owner, c);
        const bool named = point.tasks.size() == point.alternatives;
        if (named)
            if (const Sleeper* sleeper = Asleep(sleep, point.tasks[a]))
            {
                const bool sound = m_Options.bounding != Bounding::Preemptions ||
                                   (!owner.fair_switched &&
                                    SkipKeepsTheBound(owner.steps, *sleeper, point.steps_before, cost));
                if (sound)
                {
                    ++m_Found.skipped_equivalent;
                    return;
                }
                ++m_Found.kept_for_bound;
            }
        if (named)
        {
            // The default's schedule from here ran: its task sleeps below.
            const uint64_t taken = point.tasks[point.chosen];
            const size_t s = StepAfter(point, owner.steps);
            Sleeper sleeper{taken, 0, static_cast<uint32_t>(s), false, false};
            if (s < owner.steps.size() && owner.steps[s].task == taken)
            {
                sleeper.touched = owner.steps[s].touched;
                sleeper.at_switch = owner.steps[s].at_switch;
                sleeper.placed = true;
            }
            std::erase_if(sleep, [&](const Sleeper& z) { return z.task == taken; });
            sleep.push_back(sleeper);
        }
        Node node;
        node.owner = owner.self.lock();
        node.point = c;
        node.alternative = a;
        node.cost = before + cost;
        node.sleep = std::move(sleep);
        m_Queues[node.cost].push_back(std::move(node));
    }

    // What the choices of owner's run before its point c cost of the bound.
    uint32_t CostBefore(const Run& owner, uint32_t c) const
    {
        uint32_t total = 0;
        for (uint32_t j = 0; j < c; ++j)
            total += CostOfChoice(m_Options.bounding, owner.points[j].chosen, owner.points[j].at_switch);
        return total;
    }

    // The sleepers of owner's run as its point c is met.
    static std::vector<Sleeper> SleepAt(const Run& owner, uint32_t c)
    {
        std::vector<Sleeper> sleep = owner.sleep;
        const size_t from = owner.first > 0 ? owner.points[owner.first - 1].steps_before : 0;
        const size_t to = std::min<size_t>(owner.points[c].steps_before, owner.steps.size());
        for (size_t k = from; k < to; ++k)
            Wake(sleep, owner.steps[k]);
        return sleep;
    }

private:
    const ExploreOptions& m_Options;
    Exploration& m_Found;
    std::vector<std::vector<Node>> m_Queues; // by cost
    uint64_t m_WithinBound = 0;
    uint64_t m_Asked = 0;
};

} // namespace

Exploration ExploreDpor(const std::function<bool()>& body, const ExploreOptions& options)
{
    Exploration found;
    found.bound = options.bound;
    found.bounding = options.bounding;
    const size_t batch = 4 * static_cast<size_t>(options.jobs > 0 ? options.jobs : 1);
    std::set<uint64_t> traces;
    Dpor dpor(options, found);
    std::vector<uint64_t> shared;
    if (!SharedMemory(body, options, found, &shared))
        return found;
    for (;;)
    {
        const uint64_t room = options.most_schedules - found.schedules;
        std::vector<Node> nodes;
        Node node;
        while (nodes.size() < batch && nodes.size() < room && dpor.Next(&node))
            nodes.push_back(std::move(node));
        if (nodes.empty())
            break;
        std::vector<Setting> settings;
        for (const Node& each : nodes)
            settings.push_back(ScheduleOf(options, each.Path(), shared));
        std::vector<RunResult> runs = RunEach(settings, body, options);
        for (size_t k = 0; k < runs.size(); ++k)
        {
            Tally(runs[k], found, traces);
            if (!runs[k].passed)
            {
                found.first_failing = std::move(runs[k]);
                found.distinct_traces = traces.size();
                found.skipped_by_dpor = dpor.Unasked();
                return found;
            }
            dpor.Ran(nodes[k], runs[k]);
        }
    }
    found.distinct_traces = traces.size();
    found.skipped_by_dpor = dpor.Unasked();
    found.exhausted = dpor.Empty();
    found.skips_unproven = options.bounding != Bounding::Preemptions &&
                           found.skipped_equivalent + found.skipped_by_dpor > 0 && found.cut_by_bound > 0;
    if (found.skips_unproven)
        found.exhausted = false;
    return found;
}

} // namespace hosted::detail
