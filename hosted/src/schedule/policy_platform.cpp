// platform (policy.h): one task at a time, handed the CPU as Exec does.
// The ready task of the highest priority runs; among equals the one that
// has waited longest. A task that readies one of a higher priority than
// its own (Signal, a message, a reply) hands the CPU over at the switch
// point that ends that call; one of the same priority takes its turn when
// the running task has used its quantum. A task of a lower priority never
// takes the CPU from a ready or running one of a higher.
//
// The quantum: Exec's default is 4 ticks of 50 Hz, 80 ms; that is the
// quantum under real time. Under virtual time the clock stands still
// while tasks run, so a quantum is counted in switch points instead:
// kQuantumCalls, about what a task makes in 80 ms at 20 us a call, which
// keeps the schedule a function of the program.
#include "src/schedule/policy.h"
#include "src/base/host_clock.h"

namespace hosted::detail {

namespace {

constexpr uint64_t kQuantumNs = 80 * 1000 * 1000;
constexpr uint32_t kQuantumCalls = 4000;

int PriorityOf(const ScheduledTask* r)
{
    return *r->priority;
}

// The ready task of the highest priority that has waited longest.
ScheduledTask* BestReady(ReadyTasks ready)
{
    ScheduledTask* best = ready.first;
    for (ScheduledTask* r = best; r; r = r->run_next)
        if (PriorityOf(r) > PriorityOf(best))
            best = r;
    return best;
}

class Platform final : public SchedulePolicy
{
public:
    explicit Platform(bool counted_quantum) : m_CountedQuantum(counted_quantum) {}

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        if (ready.count == 0)
            return nullptr;
        ScheduledTask* best = BestReady(ready);
        if (PriorityOf(best) > PriorityOf(running))
            return best;
        if (PriorityOf(best) == PriorityOf(running) && QuantumUsed(running))
            return best;
        return nullptr;
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override { return BestReady(ready); }

    // Exec's quantum ends at a call here, never at an access.
    bool SwitchesAtAccesses() const override { return false; }

private:
    bool QuantumUsed(const ScheduledTask* me) const
    {
        if (m_CountedQuantum)
            return me->slice_calls >= kQuantumCalls;
        return HostNowNs() - me->slice_start_ns >= kQuantumNs;
    }

    const bool m_CountedQuantum; // virtual time: the quantum is kQuantumCalls
};

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    if (text.given)
        RefuseSchedule(text.value, "platform takes no parameters");
    setting->mode = hosted::Mode::Platform;
    return std::make_unique<Platform>(setting->virtual_time);
}

std::string Text(const hosted::Setting&)
{
    return {};
}

} // namespace

extern const ModeRow kPlatformMode = {hosted::Mode::Platform, "platform", false, Read, Text};

} // namespace hosted::detail
