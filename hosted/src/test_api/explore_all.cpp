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
#include <hosted/schedule.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace hosted {

namespace {

struct Sleeper
{
    uint64_t task;
    uint64_t touched; // what its step touches; 0: maybe anything
};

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

// Whether step may change what sleeper's step does, or be changed by it:
// it touches anything, or the same task's state, or the other task itself.
bool Dependent(const Step& step, const Sleeper& sleeper)
{
    return step.touched == 0 || sleeper.touched == 0 || step.task == sleeper.task || step.touched == sleeper.touched ||
           step.touched == sleeper.task || sleeper.touched == step.task;
}

void Wake(std::vector<Sleeper>& sleep, const Step& step)
{
    sleep.erase(std::remove_if(sleep.begin(), sleep.end(), [&](const Sleeper& s) { return Dependent(step, s); }),
                sleep.end());
}

bool Asleep(const std::vector<Sleeper>& sleep, uint64_t task)
{
    return std::any_of(sleep.begin(), sleep.end(), [&](const Sleeper& s) { return s.task == task; });
}

// The nodes of cost `level` below the run of a node of cost `base`, one
// at a time, in the run's order (Next). The Branches of the node's own
// level also counts what the bound cut; each alternative is counted as
// skipped by the Branches of its own level.
class Branches
{
public:
    Branches(std::shared_ptr<const Trail> trail, const Node& node, uint32_t level)
        : m_Trail(std::move(trail)), m_Base(node.cost), m_Level(level), m_Point(node.Length()), m_Sleep(node.sleep)
    {
        const size_t last = node.Length();
        // The steps after the node's own last choice wake its sleepers.
        m_Step = last > 0 && last - 1 < m_Trail->choices.size() ? m_Trail->choices[last - 1].steps_before : 0;
    }

    std::optional<Node> Next(const ExploreOptions& options, Exploration& found)
    {
        const std::vector<Choice>& choices = m_Trail->choices;
        for (; m_Point < choices.size() && !m_Stopped; NextPoint())
        {
            const Choice& point = choices[m_Point];
            if (m_Alternative == 0)
                EnterPoint(point, options);
            while (++m_Alternative < point.alternatives)
            {
                const uint32_t cost = CostOfChoice(options.bounding, m_Alternative, point.at_switch);
                if (m_Base + cost > options.bound)
                {
                    found.cut_by_bound += m_Level == m_Base ? 1 : 0;
                    continue;
                }
                if (m_Base + cost != m_Level)
                    continue;
                if (m_Reduce && Asleep(m_Sleep, m_Trail->TaskOf(point, m_Alternative)))
                {
                    ++found.skipped_equivalent;
                    continue;
                }
                Node below;
                below.trail = m_Trail;
                below.kept = static_cast<uint32_t>(m_Point);
                below.alternative = m_Alternative;
                below.cost = m_Level;
                if (m_Reduce)
                {
                    below.sleep = m_Sleep;
                    if (!m_DefaultAsleep)
                        below.sleep.push_back(m_Taken);
                }
                return below;
            }
        }
        return std::nullopt;
    }

private:
    // The sleepers as the point is met, and what its default takes.
    void EnterPoint(const Choice& point, const ExploreOptions& options)
    {
        const std::vector<Step>& steps = m_Trail->steps;
        for (; m_Step < point.steps_before && m_Step < steps.size(); ++m_Step)
            Wake(m_Sleep, steps[m_Step]);
        m_Reduce = options.reduce && point.named;
        const uint64_t default_task = m_Reduce ? m_Trail->TaskOf(point, point.chosen) : 0;
        m_DefaultAsleep = m_Reduce && Asleep(m_Sleep, default_task);
        // The default's step: the first after the point, its task's.
        m_Taken = {default_task, 0};
        if (m_Step < steps.size() && steps[m_Step].task == default_task)
            m_Taken.touched = steps[m_Step].touched;
    }

    void NextPoint()
    {
        // What follows a sleeping default repeats an earlier schedule.
        m_Stopped = m_DefaultAsleep;
        ++m_Point;
        m_Alternative = 0;
    }

    std::shared_ptr<const Trail> m_Trail;
    uint32_t m_Base;
    uint32_t m_Level;
    size_t m_Point;
    uint32_t m_Alternative = 0; // the last one looked at, at m_Point (0: none yet)
    std::vector<Sleeper> m_Sleep;
    size_t m_Step = 0;
    bool m_Reduce = false;
    bool m_DefaultAsleep = false;
    bool m_Stopped = false;
    Sleeper m_Taken{0, 0};
};

// What the run used of each bound.
void Count(const RunResult& run, Exploration& found)
{
    uint32_t used[std::size(cBoundingNames)] = {};
    for (const ChoicePoint& point : run.choices)
        for (size_t b = 0; b < std::size(cBoundingNames); ++b)
            used[b] += CostOfChoice(static_cast<Bounding>(b), point.chosen, point.at_switch);
    found.most_preemptions = std::max(found.most_preemptions, used[static_cast<int>(Bounding::Preemptions)]);
    found.most_delays = std::max(found.most_delays, used[static_cast<int>(Bounding::Delays)]);
    found.most_choices = std::max(found.most_choices, used[static_cast<int>(Bounding::Choices)]);
}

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
        trail->steps = run.step_log;
    trail->tasks.shrink_to_fit();
    return trail;
}

} // namespace

Exploration ExploreAll(const std::function<bool()>& body, const ExploreOptions& options)
{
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
    // The memory the tasks share, from a first run: its accesses are
    // switch points in every schedule (its names fixed for all of them,
    // so that a path names one schedule throughout).
    std::vector<uint64_t> shared;
    if (std::optional<RunResult> sharing = SharingRun(body, run_options))
    {
        if (!sharing->passed)
        {
            found.schedules = 1;
            found.first_failing = std::move(*sharing);
            return found;
        }
        shared = std::move(sharing->shared_memory);
    }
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
        {
            Setting setting{Mode::Systematic, 0, options.virtual_time};
            setting.bound = options.bound;
            setting.bounding = options.bounding;
            setting.path = node.Path();
            setting.shared_memory = shared;
            settings.push_back(std::move(setting));
        }
        std::vector<RunResult> runs = RunEach(settings, body, run_options);
        // Taken in the batch's order; the first run's nodes on top.
        std::vector<Branches> own;
        for (size_t k = 0; k < runs.size(); ++k)
        {
            ++found.schedules;
            Count(runs[k], found);
            traces.insert(runs[k].end_trace_hash != 0 ? runs[k].end_trace_hash : runs[k].trace_hash);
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
    return found;
}

} // namespace hosted
