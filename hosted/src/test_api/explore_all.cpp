// hosted::ExploreAll (<hosted/schedule.h>): iterative preemption bounding
// over the choice tree of a scenario, stateless, one child a schedule.
//
// A node of the tree is a path: the choices at the first choice points of
// a run; the run of a path takes the default after it (0: no
// preemption), so it ends at one leaf and reports the choice points it
// met. The nodes below it are the paths that keep its choices up to a
// point i past the path's own end and take another alternative there:
// each is a schedule of its own, run once, and every schedule within the
// bound is reached this way exactly once. The nodes of c preemptions wait
// in the queue of level c: every one of level 0 runs first, depth-first
// (a stack), then those of level 1, as iterative context bounding does.
#include <hosted/schedule.h>

#include <algorithm>
#include <set>
#include <vector>

namespace hosted {

namespace {

struct Node
{
    std::vector<uint32_t> path;
    uint32_t preemptions = 0;
};

// The nodes below the run of node, of its own level onto level, of one
// preemption more onto next (when the bound allows).
void Expand(const Node& node, const RunResult& run, uint32_t bound, std::vector<Node>& level, std::vector<Node>& next)
{
    std::vector<Node> same;
    for (size_t i = node.path.size(); i < run.choices.size(); ++i)
    {
        const ChoicePoint& point = run.choices[i];
        const uint32_t cost = point.at_switch ? 1 : 0;
        if (node.preemptions + cost > bound)
            continue;
        for (uint32_t alternative = 1; alternative < point.alternatives; ++alternative)
        {
            Node below;
            below.path.reserve(i + 1);
            for (size_t j = 0; j < i; ++j)
                below.path.push_back(run.choices[j].chosen);
            below.path.push_back(alternative);
            below.preemptions = node.preemptions + cost;
            (cost == 0 ? same : next).push_back(std::move(below));
        }
    }
    // The first of them on top: depth-first in the order of the run.
    level.insert(level.end(), same.rbegin(), same.rend());
}

} // namespace

Exploration ExploreAll(const std::function<bool()>& body, const ExploreOptions& options)
{
    // In a child, RunEach runs the body and ends the program.
    Exploration found;
    found.bound = options.preemptions;
    const Options& run_options = options;
    const size_t batch = 4 * static_cast<size_t>(options.jobs > 0 ? options.jobs : 1);
    std::set<uint64_t> traces;
    std::vector<Node> level(1); // the root: the empty path, no preemption
    std::vector<Node> next;
    for (;;)
    {
        if (level.empty())
        {
            // The next level, in the order its nodes were found.
            if (next.empty())
                break;
            level.assign(next.rbegin(), next.rend());
            next.clear();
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
            setting.bound = options.preemptions;
            setting.path = node.path;
            settings.push_back(std::move(setting));
        }
        std::vector<RunResult> runs = RunEach(settings, body, run_options);
        // Taken in the batch's order, the deeper ones of each on top.
        std::vector<Node> below;
        for (size_t k = 0; k < runs.size(); ++k)
        {
            ++found.schedules;
            found.most_preemptions = std::max(found.most_preemptions, nodes[k].preemptions);
            traces.insert(runs[k].end_trace_hash != 0 ? runs[k].end_trace_hash : runs[k].trace_hash);
            if (!runs[k].passed)
            {
                found.first_failing = std::move(runs[k]);
                found.distinct_traces = traces.size();
                return found;
            }
            std::vector<Node> mine;
            Expand(nodes[k], runs[k], options.preemptions, mine, next);
            below.insert(below.begin(), mine.begin(), mine.end());
        }
        level.insert(level.end(), below.begin(), below.end());
    }
    found.distinct_traces = traces.size();
    found.exhausted = level.empty() && next.empty();
    return found;
}

} // namespace hosted
