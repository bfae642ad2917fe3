// hosted::ExploreAll (<hosted/schedule.h>): bounded exploration over the
// choice tree of a scenario, stateless, one child a schedule.
//
// A node of the tree is a path: the choices at the first choice points of
// a run; the run of a path takes the default after it (0: no preemption,
// no delay), so it ends at one leaf and reports the choice points it met
// and its steps. The nodes below it are the paths that keep its choices
// up to a point i past the path's own end and take another alternative
// there: each is a schedule of its own, run once, and every schedule
// within the bound is reached this way exactly once. The nodes that cost
// c (preemptions, delays or choices) wait for the level c: every one of
// level 0 runs first, depth-first (a stack), then those of level 1, as
// iterative context bounding does.
//
// The nodes below a run are many (a run of a hundred tasks has thousands
// of choice points, each with as many alternatives as tasks are ready),
// so they are not made as the run ends: the run leaves one Branches for
// each level its nodes can reach, which makes them one at a time, in the
// run's order, when that level takes them; the run's record (Trail) is
// shared by its Branches and the nodes they make. Memory grows with the
// runs, not with the alternatives of their choice points.
//
// The reduction (sleep sets): a node carries the tasks asleep as its last
// choice is taken, each with the step it would take; the steps of its run
// after that choice wake those whose state they touch, and an alternative
// of a later choice point whose task still sleeps is skipped. A node
// below the run at point i gets the run's default task at i, with the
// step it took there, as one more sleeper: the schedules that run that
// step later, past only steps independent of it, are those the run of
// the default already stands for. When the default's own task sleeps at
// i, the rest of the run repeats what an earlier schedule covers: no node
// below i is made from it.
//
// Within a bound a skip is sound only if the schedule it stands for is
// within the bound as well (Coons, Musuvathi and McKinley, "Bounded
// partial-order reduction", 2013): the skipped schedule S runs the
// sleeper's step t at the point q where it is skipped, the equivalent S'
// ran t where the sleeper was put to sleep, at p, and the steps between
// after it. Under preemption bounding a schedule's cost is a function of
// its steps (a switch after a step that ended at a switch point costs
// 1), so the difference of S' and S is that of their transitions around
// t: (p-1 -> t) + (t -> p) + (q-1 -> w) - (p-1 -> p) - (q-1 -> t) -
// (t -> w), w the step after t, which the skipped schedule leaves open
// and which is taken at its worst. An alternative is skipped only when
// that is at most 0, so that S' is within the bound whenever S is; it is
// run otherwise (Exploration::kept_for_bound), and so is the rest of a
// run whose default sleeps. A run in which a task's quantum ran out
// (fairness.h: a free switch after a switch point) skips nothing: its
// costs are no function of its steps. (Nor quite are those of a skipped
// schedule whose unknown rest w is a run of a quantum's length, which
// the move of t may shift by a step; the reduction takes them as equal.)
// Under delays and choices a schedule's cost
// also depends on the order of the ready queue, which the steps do not
// show: the skips stand, but the exploration says exhausted only when
// the bound cut nothing (Exploration::skips_unproven).
#include "src/test_api/explore_steps.h"

#include <hosted/schedule.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace hosted {

using namespace detail;

namespace {

// What the exploration keeps of a run, packed (a run of a hundred tasks
// has hundreds of choice points, and every run's is kept until its
// levels are explored): its choice points and, for the reduction, their
// tasks (tasks_at onwards in `tasks`) and the run's steps.
struct Choice
{
    uint32_t alternatives;
    uint32_t chosen;
    uint32_t tasks_at; // of `tasks`; alternatives of them when named
    uint32_t steps_before;
    bool at_switch;
    bool named; // the tasks of its alternatives are kept
};

struct Trail
{
    std::vector<Choice> choices;
    std::vector<uint64_t> tasks;
    std::vector<Step> steps;
    // A task's quantum ran out in the run (a fair switch, free though it
    // follows a switch point): its costs are no function of its steps.
    bool fair_switched = false;

    uint64_t TaskOf(const Choice& point, uint32_t alternative) const { return tasks[point.tasks_at + alternative]; }
};

// A node's path: the first `kept` choices of the run it branches from,
// then its own alternative. The root keeps nothing and has no
// alternative of its own.
struct Node
{
    std::shared_ptr<const Trail> trail;
    uint32_t kept = 0;
    uint32_t alternative = 0;
    bool root = false;
    uint32_t cost = 0; // of the path, in the bound's unit
    std::vector<Sleeper> sleep;

    size_t Length() const { return root ? 0 : kept + 1; }
    std::vector<uint32_t> Path() const
    {
        if (root)
            return {};
        std::vector<uint32_t> path;
        path.reserve(kept + 1);
        for (uint32_t j = 0; j < kept; ++j)
            path.push_back(trail->choices[j].chosen);
        path.push_back(alternative);
        return path;
    }
};

// The nodes of cost `level` below the run of a node of cost `base`, one
// at a time (Next), in rounds over the run's points: round r takes at each
// point the r-th alternative from the last, the task readied or made last
// first (at a switch point, the youngest of the ready queue). A fault that
// needs one early switch to a task far back in the queue (one made behind
// many) is met in the first round, where going point by point would first
// take every alternative of every earlier point. The Branches of the
// node's own level also counts what the bound cut; each alternative is
// counted as skipped by the Branches of its own level.
class Branches
{
public:
    Branches(std::shared_ptr<const Trail> trail, const Node& node, uint32_t level)
        : m_Trail(std::move(trail)), m_Base(node.cost), m_Level(level), m_First(node.Length()), m_Point(node.Length()),
          m_End(m_Trail->choices.size()), m_Sleep(node.sleep)
    {
        const size_t last = node.Length();
        // The steps after the node's own last choice wake its sleepers.
        m_Step = last > 0 && last - 1 < m_Trail->choices.size() ? m_Trail->choices[last - 1].steps_before : 0;
    }

    std::optional<Node> Next(const ExploreOptions& options, Exploration& found)
    {
        const std::vector<Choice>& choices = m_Trail->choices;
        while (m_Round == 0 || m_Round <= m_MostAlternatives)
        {
            for (; m_Point < m_End; ++m_Point)
            {
                const Choice& point = choices[m_Point];
                if (m_Round == 0)
                {
                    // The first pass, forward: the most alternatives, and
                    // for the reduction the sleepers at each point.
                    m_MostAlternatives = std::max(m_MostAlternatives, point.alternatives - 1);
                    if (options.reduce)
                        Plan(point, options);
                    continue;
                }
                if (point.alternatives <= m_Round)
                    continue;
                const uint32_t alternative = point.alternatives - m_Round;
                const uint32_t cost = CostOfChoice(options.bounding, alternative, point.at_switch);
                if (m_Base + cost > options.bound)
                {
                    found.cut_by_bound += m_Level == m_Base ? 1 : 0;
                    continue;
                }
                if (m_Base + cost != m_Level)
                    continue;
                const PointPlan* plan = options.reduce ? &m_Plan[m_Point - m_First] : nullptr;
                if (plan && plan->named)
                    if (const Sleeper* sleeper = Asleep(plan->sleep, m_Trail->TaskOf(point, alternative)))
                    {
                        if (SkipSound(*sleeper, point, cost, options))
                        {
                            ++found.skipped_equivalent;
                            continue;
                        }
                        ++found.kept_for_bound;
                    }
                Node below;
                below.trail = m_Trail;
                below.kept = static_cast<uint32_t>(m_Point);
                below.alternative = alternative;
                below.cost = m_Level;
                if (plan && plan->named)
                {
                    below.sleep = plan->sleep;
                    if (!plan->default_asleep)
                    {
                        // A default that sleeps but whose run went on (its
                        // equivalent is beyond the bound) sleeps again
                        // from here, where its step ran.
                        std::erase_if(below.sleep, [&](const Sleeper& z) { return z.task == plan->taken.task; });
                        below.sleep.push_back(plan->taken);
                    }
                }
                ++m_Point;
                return below;
            }
            ++m_Round;
            m_Point = m_First;
        }
        return std::nullopt;
    }

private:
    // What the reduction knows at a point: the sleepers as it is met, what
    // its default takes, and whether that default sleeps.
    struct PointPlan
    {
        std::vector<Sleeper> sleep;
        Sleeper taken;
        bool named;
        bool default_asleep;
    };

    // The plan of point, the next one going forward. What follows a
    // sleeping default repeats an earlier schedule (if the bound lets that
    // one be reached): the points after it make no nodes.
    void Plan(const Choice& point, const ExploreOptions& options)
    {
        const std::vector<Step>& steps = m_Trail->steps;
        for (; m_Step < point.steps_before && m_Step < steps.size(); ++m_Step)
            Wake(m_Sleep, steps[m_Step]);
        PointPlan plan{m_Sleep, {0, 0, static_cast<uint32_t>(m_Step), false, false}, point.named, false};
        if (point.named)
        {
            const uint64_t default_task = m_Trail->TaskOf(point, point.chosen);
            const Sleeper* asleep = Asleep(m_Sleep, default_task);
            plan.default_asleep = asleep && SkipSound(*asleep, point, 0, options);
            // The default's step: the first after the point, its task's.
            plan.taken.task = default_task;
            if (m_Step < steps.size() && steps[m_Step].task == default_task)
            {
                plan.taken.touched = steps[m_Step].touched;
                plan.taken.at_switch = steps[m_Step].at_switch;
                plan.taken.placed = true;
            }
        }
        m_Plan.push_back(std::move(plan));
        if (m_Plan.back().default_asleep)
            m_End = m_Point + 1;
    }

    // Whether an alternative (of cost) whose task sleeps, at point, may be
    // left out: unbounded, or within a bound that keeps its equivalent in.
    bool SkipSound(const Sleeper& sleeper, const Choice& point, uint32_t cost, const ExploreOptions& options) const
    {
        if (options.bounding != Bounding::Preemptions)
            return true; // judged at the end: Exploration::skips_unproven
        return !m_Trail->fair_switched && SkipKeepsTheBound(m_Trail->steps, sleeper, point.steps_before, cost);
    }

    std::shared_ptr<const Trail> m_Trail;
    uint32_t m_Base;
    uint32_t m_Level;
    size_t m_First; // the first point below the node's own choices
    size_t m_Point;
    size_t m_End;                    // one past the last point that makes nodes
    uint32_t m_Round = 0;            // 0: the first pass, forward
    uint32_t m_MostAlternatives = 0; // of a point, the default not counted
    std::vector<Sleeper> m_Sleep;    // the first pass's, as it goes
    size_t m_Step = 0;
    std::vector<PointPlan> m_Plan; // with the reduction: of the points from m_First on
};

// What the exploration keeps of run: without the reduction, not the
// tasks of its choice points nor its steps.
std::shared_ptr<const Trail> TrailOf(const RunResult& run, bool reduce)
{
    auto trail = std::make_shared<Trail>();
    trail->choices.reserve(run.choices.size());
    for (const ChoicePoint& point : run.choices)
    {
        const bool named = reduce && point.tasks.size() == point.alternatives;
        trail->choices.push_back({point.alternatives, point.chosen, static_cast<uint32_t>(trail->tasks.size()),
                                  static_cast<uint32_t>(point.steps_before), point.at_switch, named});
        if (named)
            trail->tasks.insert(trail->tasks.end(), point.tasks.begin(), point.tasks.end());
    }
    if (reduce)
    {
        trail->steps = run.step_log;
        trail->fair_switched = FairSwitched(run);
    }
    trail->tasks.shrink_to_fit();
    return trail;
}

} // namespace

Exploration ExploreAll(const std::function<bool()>& body, const ExploreOptions& options)
{
    if (options.dpor)
        return ExploreDpor(body, options);
    // In a child, RunEach runs the body and ends the program.
    Exploration found;
    found.bound = options.bound;
    found.bounding = options.bounding;
    const Options& run_options = options;
    const size_t batch = 4 * static_cast<size_t>(options.jobs > 0 ? options.jobs : 1);
    std::set<uint64_t> traces;
    // The current level's Branches, the one that makes the next node on
    // top; those of each higher level in the order they were left.
    std::vector<Branches> level;
    std::vector<std::vector<Branches>> later(options.bound + 1);
    uint32_t cost = 0;
    std::vector<Node> nodes(1);
    nodes[0].root = true;
    std::vector<uint64_t> shared;
    if (!SharedMemory(body, run_options, found, &shared))
        return found;
    for (;;)
    {
        const uint64_t room = options.most_schedules - found.schedules;
        if (room == 0)
            break;
        while (!level.empty() && nodes.size() < batch && nodes.size() < room)
        {
            if (std::optional<Node> node = level.back().Next(options, found))
                nodes.push_back(std::move(*node));
            else
                level.pop_back();
        }
        if (nodes.empty())
        {
            // The next level, in the order its Branches were left.
            while (cost < options.bound && later[cost + 1].empty())
                ++cost;
            if (cost == options.bound)
                break;
            ++cost;
            for (auto b = later[cost].rbegin(); b != later[cost].rend(); ++b)
                level.push_back(std::move(*b));
            later[cost].clear();
            continue;
        }
        std::vector<Setting> settings;
        for (const Node& node : nodes)
            settings.push_back(ScheduleOf(options, node.Path(), shared));
        std::vector<RunResult> runs = RunEach(settings, body, run_options);
        // Taken in the batch's order; the first run's nodes on top.
        std::vector<Branches> own;
        for (size_t k = 0; k < runs.size(); ++k)
        {
            Tally(runs[k], found, traces);
            if (!runs[k].passed)
            {
                found.first_failing = std::move(runs[k]);
                found.distinct_traces = traces.size();
                return found;
            }
            const std::shared_ptr<const Trail> trail = TrailOf(runs[k], options.reduce);
            own.emplace_back(trail, nodes[k], nodes[k].cost);
            for (uint32_t higher = nodes[k].cost + 1; higher <= options.bound; ++higher)
                later[higher].emplace_back(trail, nodes[k], higher);
        }
        for (auto b = own.rbegin(); b != own.rend(); ++b)
            level.push_back(std::move(*b));
        nodes.clear();
    }
    found.distinct_traces = traces.size();
    // Exhausted when no Branches left makes a node (the limit may have
    // come just as the last one was run).
    const auto makes_none = [&](std::vector<Branches>& left) {
        return std::none_of(left.begin(), left.end(), [&](Branches& b) { return b.Next(options, found).has_value(); });
    };
    found.exhausted = nodes.empty() && makes_none(level) &&
                      std::all_of(later.begin(), later.end(), [&](std::vector<Branches>& l) { return makes_none(l); });
    // Under delays or choices a skip within a bound that cut something may
    // have left out a schedule whose equivalents all lie beyond it.
    found.skips_unproven = options.bounding != Bounding::Preemptions && found.skipped_equivalent > 0 &&
                           found.cut_by_bound > 0;
    if (found.skips_unproven)
        found.exhausted = false;
    return found;
}

} // namespace hosted
