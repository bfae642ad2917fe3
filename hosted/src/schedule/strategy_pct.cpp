// pct:N:D:S (strategy.h): probabilistic concurrency testing, as Burckhardt,
// Kothari, Musuvathi and Nagarakatte define it. Each task gets a random
// priority when it is made, all above D; D - 1 change points are drawn
// among the steps 1 to S (a step: a switch point of the running task, the
// stand-in's call at which it may lose the CPU); at the i-th of them the
// running task's priority drops to D - i, below every first priority. At
// every step, and when the running task blocks or ends, the ready or
// running task of the highest priority runs. A fault that needs D orderings of
// n tasks within S steps is then found with a probability of at least
// 1 / (n * S^(D - 1)) per run.
//
// The task's priority lives beside it, in ScheduledTask::strategy_rank;
// the generator is random's (splitmix64), started from N.
#include "src/schedule/strategy.h"
#include "src/schedule/splitmix.h"

#include <vector>

namespace hosted::detail {

namespace {

class Pct final : public Strategy
{
public:
    Pct(uint64_t number, uint32_t depth, uint64_t steps) : m_Rng(number), m_Depth(depth)
    {
        for (uint32_t i = 1; i < depth; ++i)
            m_ChangeAt.push_back(1 + Next() % steps);
    }

    void TaskMade(ScheduledTask* task) override
    {
        // Above every priority a change point gives (1 to D - 1); ties,
        // rare, go to the task that has waited longest.
        task->strategy_rank = m_Depth + (Next() >> 1);
    }

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        Step(running);
        ScheduledTask* best = Highest(ready);
        return best && best->strategy_rank > running->strategy_rank ? best : nullptr;
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override { return Highest(ready); }

private:
    uint64_t Next() { return SplitMix64(&m_Rng); }

    // One step more; at a change point the running task drops.
    void Step(ScheduledTask* running)
    {
        ++m_Steps;
        for (size_t i = 0; i < m_ChangeAt.size(); ++i)
            if (m_ChangeAt[i] == m_Steps)
                running->strategy_rank = m_Depth - 1 - i;
    }

    static ScheduledTask* Highest(ReadyTasks ready)
    {
        ScheduledTask* best = ready.first;
        for (ScheduledTask* r = best; r; r = r->run_next)
            if (r->strategy_rank > best->strategy_rank)
                best = r;
        return best;
    }

    uint64_t m_Rng;
    const uint32_t m_Depth;
    std::vector<uint64_t> m_ChangeAt; // the step of the i-th change point
    uint64_t m_Steps = 0;
};

} // namespace

Strategy* MakePct(uint64_t number, uint32_t depth, uint64_t steps)
{
    return new Pct(number, depth, steps);
}

} // namespace hosted::detail
