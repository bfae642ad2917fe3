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
// c (preemptions or delays) wait for the level c: every one of level 0
// runs first, depth-first (a stack), then those of level 1, as iterative
// context bounding does.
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
#include <memory>
#include <set>
#include <vector>

namespace hosted {

namespace {

struct Sleeper
{
    uint64_t task;
    uint64_t touched; // what its step touches; 0: maybe anything
};

// A node's path: the first `kept` choices of the run it branches from,
// shared by all the nodes below that run (a run of many choice points has
// as many nodes below it as alternatives: a copy of the path each would
// take memory quadratic in the run's length), then its own alternative.
// The root keeps nothing and has no alternative of its own.
struct Node
{
    std::shared_ptr<const std::vector<uint32_t>> run_choices;
    uint32_t kept = 0;
    uint32_t alternative = 0;
    bool root = false;
    uint32_t cost = 0; // preemptions or delays of the path
    std::vector<Sleeper> sleep;

    size_t Length() const { return root ? 0 : kept + 1; }
    std::vector<uint32_t> Path() const
    {
        if (root)
            return {};
        std::vector<uint32_t> path(run_choices->begin(), run_choices->begin() + kept);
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

uint32_t CostOf(const ChoicePoint& point, uint32_t alternative, Bounding bounding)
{
    return CostOfChoice(bounding, alternative, point.at_switch);
}

// The nodes below the run of node: of its own level onto own (the first
// on top, depth-first in the order of the run), of a higher level L onto
// later[L], in the order found.
void Expand(const Node& node, const RunResult& run, const ExploreOptions& options, std::vector<Node>& own,
            std::vector<std::vector<Node>>& later, Exploration& found)
{
    std::vector<Node> same;
    std::vector<Sleeper> sleep = node.sleep;
    const size_t first = node.Length();
    auto chosen = std::make_shared<std::vector<uint32_t>>();
    chosen->reserve(run.choices.size());
    for (const ChoicePoint& point : run.choices)
        chosen->push_back(point.chosen);
    size_t step = first > 0 && first - 1 < run.choices.size() ? run.choices[first - 1].steps_before : 0;
    for (size_t i = first; i < run.choices.size(); ++i)
    {
        const ChoicePoint& point = run.choices[i];
        for (; step < point.steps_before && step < run.step_log.size(); ++step)
            Wake(sleep, run.step_log[step]);
        const bool named = point.tasks.size() == point.alternatives;
        const bool reduce = options.reduce && named;
        const uint64_t default_task = named ? point.tasks[point.chosen] : 0;
        const bool default_asleep = reduce && Asleep(sleep, default_task);
        // The default's step: the first after the point, its task's.
        Sleeper taken{default_task, 0};
        if (step < run.step_log.size() && run.step_log[step].task == default_task)
            taken.touched = run.step_log[step].touched;
        for (uint32_t alternative = 1; alternative < point.alternatives; ++alternative)
        {
            const uint32_t cost = CostOf(point, alternative, options.bounding);
            if (node.cost + cost > options.bound)
            {
                ++found.cut_by_bound;
                continue;
            }
            if (reduce && Asleep(sleep, point.tasks[alternative]))
            {
                ++found.skipped_equivalent;
                continue;
            }
            Node below;
            below.run_choices = chosen;
            below.kept = static_cast<uint32_t>(i);
            below.alternative = alternative;
            below.cost = node.cost + cost;
            if (reduce)
            {
                below.sleep = sleep;
                if (!default_asleep)
                    below.sleep.push_back(taken);
            }
            (cost == 0 ? same : later[below.cost]).push_back(std::move(below));
        }
        if (default_asleep)
            break;
    }
    own.insert(own.end(), same.rbegin(), same.rend());
}

// What the run used of each bound.
void Count(const RunResult& run, Exploration& found)
{
    uint32_t preemptions = 0, delays = 0, choices = 0;
    for (const ChoicePoint& point : run.choices)
    {
        preemptions += CostOf(point, point.chosen, Bounding::Preemptions);
        delays += CostOf(point, point.chosen, Bounding::Delays);
        choices += CostOf(point, point.chosen, Bounding::Choices);
    }
    found.most_preemptions = std::max(found.most_preemptions, preemptions);
    found.most_delays = std::max(found.most_delays, delays);
    found.most_choices = std::max(found.most_choices, choices);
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
    std::vector<std::vector<Node>> later(options.bound + 1);
    std::vector<Node> level(1); // the root: the empty path, no cost
    level[0].root = true;
    uint32_t cost = 0;
    for (;;)
    {
        if (level.empty())
        {
            // The next level, in the order its nodes were found.
            while (cost < options.bound && later[cost + 1].empty())
                ++cost;
            if (cost == options.bound)
                break;
            ++cost;
            level.assign(later[cost].rbegin(), later[cost].rend());
            later[cost].clear();
            continue;
        }
        const uint64_t room = options.most_schedules - found.schedules;
        if (room == 0)
            break;
        std::vector<Node> nodes;
        while (!level.empty() && nodes.size() < batch && nodes.size() < room)
        {
            nodes.push_back(std::move(level.back()));
            level.pop_back();
        }
        std::vector<Setting> settings;
        for (const Node& node : nodes)
        {
            Setting setting{Mode::Systematic, 0, options.virtual_time};
            setting.bound = options.bound;
            setting.bounding = options.bounding;
            setting.path = node.Path();
            settings.push_back(std::move(setting));
        }
        std::vector<RunResult> runs = RunEach(settings, body, run_options);
        // Taken in the batch's order, the deeper ones of each on top.
        std::vector<Node> below;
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
            std::vector<Node> mine;
            Expand(nodes[k], runs[k], options, mine, later, found);
            below.insert(below.begin(), mine.begin(), mine.end());
        }
        level.insert(level.end(), below.begin(), below.end());
    }
    found.distinct_traces = traces.size();
    found.exhausted = level.empty() && std::all_of(later.begin(), later.end(), [](const auto& l) { return l.empty(); });
    return found;
}

} // namespace hosted
