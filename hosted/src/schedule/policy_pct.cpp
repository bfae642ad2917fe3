// pct:N:D:S (policy.h): probabilistic concurrency testing, as Burckhardt,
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
// The task's priority lives beside it, in ScheduledTask::policy_rank;
// the generator is random's (splitmix64), started from N.
//
// The setting: pct:N:D or pct:N:D:S; N a 64-bit number (decimal or
// 0x-hexadecimal), D the depth, 1 or more, S the steps (1000 when not
// given), 1 or more.
#include "src/schedule/policy.h"
#include "src/schedule/splitmix.h"
#include "src/base/setting_text.h"

#include <vector>

namespace hosted::detail {

namespace {

class Pct final : public SchedulePolicy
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
        task->policy_rank = m_Depth + (Next() >> 1);
    }

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        Step(running);
        ScheduledTask* best = Highest(ready);
        return best && best->policy_rank > running->policy_rank ? best : nullptr;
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
                running->policy_rank = m_Depth - 1 - i;
    }

    static ScheduledTask* Highest(ReadyTasks ready)
    {
        ScheduledTask* best = ready.first;
        for (ScheduledTask* r = best; r; r = r->run_next)
            if (r->policy_rank > best->policy_rank)
                best = r;
        return best;
    }

    uint64_t m_Rng;
    const uint32_t m_Depth;
    std::vector<uint64_t> m_ChangeAt; // the step of the i-th change point
    uint64_t m_Steps = 0;
};

constexpr uint64_t kDefaultSteps = 1000;

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    const std::vector<std::string_view> fields = SplitAt(text.parameters, ':');
    unsigned depth = 0;
    uint64_t steps = kDefaultSteps;
    if (!text.given || fields.size() < 2 || fields.size() > 3 || !ParseNumber(fields[0], &setting->number))
        RefuseSchedule(text.value, "N is missing or no 64-bit number");
    if (!ParseCount(fields[1], &depth) || depth == 0)
        RefuseSchedule(text.value, "D is no count of 1 or more");
    if (fields.size() == 3 && (!ParseNumber(fields[2], &steps) || steps == 0))
        RefuseSchedule(text.value, "S is no number of 1 or more");
    setting->mode = hosted::Mode::Pct;
    setting->depth = depth;
    setting->steps = fields.size() == 3 ? steps : 0;
    return std::make_unique<Pct>(setting->number, depth, steps);
}

std::string Text(const hosted::Setting& setting)
{
    return std::to_string(setting.number) + ":" + std::to_string(setting.depth) +
           (setting.steps != 0 ? ":" + std::to_string(setting.steps) : "");
}

} // namespace

extern const ModeRow kPctMode = {hosted::Mode::Pct,
                                 "pct:N:D or pct:N:D:S (N a 64-bit number, D and S 1 or more)", true, Read, Text};

} // namespace hosted::detail
