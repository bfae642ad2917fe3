#ifndef HOSTED_STRATEGY_H
#define HOSTED_STRATEGY_H
/* The choosers of the schedules systematic and pct (QOR_HOSTED_SCHEDULE
   systematic:K:PATH and pct:N:D:S), behind one interface that the
   scheduler (scheduler.cpp) asks where it chooses; platform and random
   choose in the scheduler itself. Made once, at start-up, by
   ReadStrategySetting; every call after that is the scheduler's, under
   its lock, but SetChoiceRecord. */

#include "src/schedule/scheduled_task.h"

#include <hosted/schedule.h>

#include <stddef.h>
#include <string_view>

namespace hosted::detail {

/* The ready tasks, oldest first through run_next: count of them. */
struct ReadyTasks
{
    ScheduledTask* first;
    size_t count;
};

class Strategy
{
public:
    virtual ~Strategy() = default;
    /* A task is made known to the scheduler (ready, or handed the CPU). */
    virtual void TaskMade(ScheduledTask* task) = 0;
    /* At the running task's switch point (ready may be empty): the ready
       task to switch to, or nullptr for the running one to go on. */
    virtual ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) = 0;
    /* The CPU is free (its task blocked or ended, or a task was readied
       while no task ran); ready.count >= 1: the task to hand it to. */
    virtual ScheduledTask* AtHandOver(ReadyTasks ready) = 0;
    /* A step has ended: task's run since its last switch point, up to
       its next one, its block or its end (task 0: an event from outside
       the tasks readied one while none ran). touched: the stable name of
       what it read or changed (SwitchPoint), 0 when it may have touched
       anything. */
    virtual void StepEnded(uint64_t /* task */, uint64_t /* touched */) {}
};

/* The strategy of the setting; nullptr under host, platform and random. */
Strategy* ConfiguredStrategy();

/* Reads text (QOR_HOSTED_SCHEDULE) when it names systematic or pct, fills
   setting, makes the strategy and returns true; false for any other
   text. A malformed one ends the program (malformed_setting.h). */
bool ReadStrategySetting(std::string_view text, hosted::Setting* setting);

/* The strategies' own, made by ReadStrategySetting. */
Strategy* MakeSystematic(uint32_t bound, hosted::Bounding bounding, const std::vector<uint32_t>& path);
Strategy* MakePct(uint64_t number, uint32_t depth, uint64_t steps);

/* Under systematic: from now on, each choice point is written to fd as
   the line "c ALTERNATIVES CHOSEN AT_SWITCH TASK..." as it is met (TASK:
   the stable_id of each alternative's task, in the alternatives' order),
   and each step's end as "s TASK TOUCHED" (StepEnded), after those met
   before the call. Any task; nothing under the other schedules. */
void SetChoiceRecord(int fd);
/* Under systematic, at the program's end once its child processes have
   ended: writes the record's last line, "t HASH", a hash of which task
   ran each step of the whole run (finer than SwitchTraceHash, which folds
   only the tasks handed the CPU). Nothing under the others. */
void EndChoiceRecord();

} // namespace hosted::detail

#endif
