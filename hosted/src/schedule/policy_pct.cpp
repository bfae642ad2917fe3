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
// The schedules are fair (fairness.h): a task that has had its quantum
// of switch points, others ready, gives the CPU to the best of them.
//
// The task's priority lives beside it, in ScheduledTask::policy_rank;
// the generator is random's (splitmix64), started from N.
//
// The setting: pct:N:D or pct:N:D:S; N a 64-bit number (decimal or
// 0x-hexadecimal), D the depth, 1 or more, S the steps, 1 or more; when
// S is not given, each change point is drawn log-uniformly over the
// steps 1 to 2^24 (LogUniformStep), for a run of any length; D at most
// 65536.
#include "src/schedule/policy.h"
#include "src/schedule/fairness.h"
#include "src/schedule/splitmix.h"
#include "src/base/setting_text.h"

#include <cmath>
#include <vector>

namespace hosted::detail {

namespace {

class Pct final : public SchedulePolicy
{
public:
    Pct(uint64_t number, uint32_t depth, uint64_t steps) : m_Rng(number), m_Depth(depth)
    {
        for (uint32_t i = 1; i < depth; ++i)
            m_ChangeAt.push_back(steps != 0 ? 1 + Next() % steps : LogUniformStep());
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
        // A task that has had its turn gives the CPU to the best of the
        // others, whatever its own priority (fairness.h).
        if (QuantumSpent(running, ready))
            return best;
        return best && best->policy_rank > running->policy_rank ? best : nullptr;
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override { return Highest(ready); }

    void StepEnded(const hosted::Step& step) override { m_Progress.StepEnded(step); }
    const char* NoProgress() override { return m_Progress.NoProgress(); }

private:
    uint64_t Next() { return SplitMix64(&m_Rng); }

    // Without S, a step drawn log-uniformly among 1 to 2^kScaleBits - 1:
    // whatever the run's length S, a change point falls at a given step k
    // of it with a chance of about 1 / (k * kScaleBits * ln 2), where a
    // fixed S would miss every step past it. (The test API measures S in a
    // first run instead and gives it.)
    uint64_t LogUniformStep()
    {
        constexpr int kScaleBits = 24;
        const double u = static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53);
        const double step = std::exp2(u * kScaleBits);
        return step < 1.0 ? 1 : static_cast<uint64_t>(step);
    }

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

    ProgressWatch m_Progress;
    uint64_t m_Rng;
    const uint32_t m_Depth;
    std::vector<uint64_t> m_ChangeAt; // the step of the i-th change point
    uint64_t m_Steps = 0;
};

// The most change points a run is given: each costs a compare at every
// step, and no run uses more.
constexpr unsigned kMostDepth = 65536;

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    const std::vector<std::string_view> fields = SplitAt(text.parameters, ':');
    unsigned depth = 0;
    uint64_t steps = 0;
    if (!text.given || fields.empty() || fields[0].empty())
        RefuseSchedule(text.value, "N is missing");
    if (!ParseNumber(fields[0], &setting->number))
        RefuseSchedule(text.value, "N is no 64-bit number");
    if (fields.size() < 2 || fields[1].empty())
        RefuseSchedule(text.value, "D is missing");
    if (fields.size() > 3)
        RefuseSchedule(text.value, "more parts than N, D and S");
    if (!ParseCount(fields[1], &depth) || depth == 0)
        RefuseSchedule(text.value, "D is no count of 1 or more");
    if (fields.size() == 3 && (!ParseNumber(fields[2], &steps) || steps == 0))
        RefuseSchedule(text.value, "S is no number of 1 or more");
    // Refused before its change points are made. (D - 1 of them may
    // exceed S, the steps, which a first run measures: they then fall on
    // one step, and the depth is less than D.)
    if (depth > kMostDepth)
        RefuseSchedule(text.value, "D is more than a run can use: D is at most 65536 (D - 1 change points, each "
                                   "looked for at every step)");
    setting->mode = hosted::Mode::Pct;
    setting->depth = depth;
    setting->steps = steps;
    return std::make_unique<Pct>(setting->number, depth, steps);
}

std::string Text(const hosted::Setting& setting)
{
    return std::to_string(setting.number) + ":" + std::to_string(setting.depth) +
           (setting.steps != 0 ? ":" + std::to_string(setting.steps) : "");
}

} // namespace

extern const ModeRow kPctMode = {
    hosted::Mode::Pct, "pct:N:D or pct:N:D:S (N a 64-bit number, D and S 1 or more, D at most 65536)", true,
    Read, Text};

} // namespace hosted::detail
