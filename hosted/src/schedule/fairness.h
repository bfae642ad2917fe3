#ifndef HOSTED_FAIRNESS_H
#define HOSTED_FAIRNESS_H
/* Fair schedules, for the policies whose default lets the running task go
   on at every switch point (systematic, pct): without this, a task that
   polls for what another task is to do (a spin-wait with a switch point
   in its loop) would hold the CPU for ever, where the platform's quantum
   switches it out.

   The quantum: a task that has made kQuantumCalls switch points since it
   was handed the CPU, with another task ready, has had its turn; its
   policy then hands the CPU on as when a task blocks (QuantumSpent), a
   switch that costs nothing against a bound of preemptions, as in
   CHESS's fair schedules (Musuvathi and Qadeer, "Fair stateless model
   checking", 2008). The quantum is long beside the runs of switch points
   that concurrency faults need (a fault that needs one task's run of
   more switch points than this, others ready, is out of reach of a fair
   schedule, as of the platform's), and short enough that an exploration
   of a spin-wait stays small: a preemption at each of its polls is a
   schedule of its own.

   No progress: kNoProgressSteps steps in a row, each ended at a switch
   point of its task having touched nothing but that task's own state
   (a poll of its signals or of its own port that found nothing to do),
   while every other task waits or polls as well, are a livelock: no task
   does anything another can see, and a fair schedule has let each of
   them run. NoProgress then says why, and the scheduler ends the program
   with the report (scheduler.h: OnNoProgress). A step that blocks, ends a
   task, signals another, touches a semaphore or a port of another task,
   or comes from outside the tasks is progress.

   One per policy, called as the policy is (under the scheduler's lock). */

#include "src/schedule/policy.h"

#include <stdint.h>
#include <stdio.h>

namespace hosted::detail {

inline constexpr uint32_t kQuantumCalls = 200;
inline constexpr uint64_t kNoProgressSteps = 20000;

/* Whether running, at its switch point, has had its turn (see above). */
inline bool QuantumSpent(const ScheduledTask* running, ReadyTasks ready)
{
    return ready.count > 0 && running->slice_calls >= kQuantumCalls;
}

class ProgressWatch
{
public:
    void StepEnded(const hosted::Step& step)
    {
        const bool own_only = step.task != 0 && step.at_switch && step.touched == step.task;
        m_Idle = own_only ? m_Idle + 1 : 0;
    }

    /* Why the program makes no progress, or nullptr while it may. */
    const char* NoProgress()
    {
        if (m_Idle < kNoProgressSteps)
            return nullptr;
        snprintf(m_Why, sizeof m_Why,
                 "%llu steps in a row, under fair schedules, touched nothing but the state of the task "
                 "that made each (a livelock: the tasks poll for what none of them does)",
                 static_cast<unsigned long long>(m_Idle));
        return m_Why;
    }

private:
    uint64_t m_Idle = 0;
    char m_Why[200] = {};
};

} // namespace hosted::detail

#endif
