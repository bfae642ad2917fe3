#ifndef HOSTED_POLICY_H
#define HOSTED_POLICY_H
/* A schedule's policy: what the scheduler (scheduler.h, the mechanism:
   the CPU token, the queues, parking and waking) asks wherever more than
   one task could hold the CPU. Each mode that chooses is one policy, in a
   file of its own (policy_<mode>.cpp), with its row of the table of modes
   (ModeRow, listed in schedule_settings.cpp): the words of its setting,
   how to read them, and how to write them again.

   Life: a row's Read makes the policy once, at start-up, from the
   setting; start-up hands it to the scheduler (StartScheduler), which
   owns it from then on and never frees it (tasks may choose up to the
   last instruction of the process). Every call of the policy is the
   scheduler's, under its lock, on the thread of the task that gives the
   CPU away or reaches a switch point; but SetRecord and EndRecord (any
   task, see scheduler.h's SetChoiceRecord), which must not take the
   scheduler's lock. */

#include "src/schedule/scheduled_task.h"

#include <hosted/schedule.h>

#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <string_view>

namespace hosted::detail {

/* The ready tasks, oldest first through run_next: count of them. */
struct ReadyTasks
{
    ScheduledTask* first;
    size_t count;

    ScheduledTask* At(size_t index) const
    {
        ScheduledTask* r = first;
        while (index-- > 0)
            r = r->run_next;
        return r;
    }
};

class SchedulePolicy
{
public:
    SchedulePolicy() = default;
    SchedulePolicy(const SchedulePolicy&) = delete;
    SchedulePolicy& operator=(const SchedulePolicy&) = delete;
    virtual ~SchedulePolicy() = default;

    /* A task is made known to the scheduler (ready, or handed the CPU). */
    virtual void TaskMade(ScheduledTask* /* task */) {}
    /* At the running task's switch point (ready may be empty): the ready
       task to switch to, or nullptr for the running one to go on. The
       running task has been handed the CPU at slice_start_ns (HostNowNs)
       and has made slice_calls switch points since. */
    virtual ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) = 0;
    /* The CPU is free (its task blocked or ended, or a task was readied
       while no task ran); ready.count >= 1: the task to hand it to. */
    virtual ScheduledTask* AtHandOver(ReadyTasks ready) = 0;
    /* A step has ended (hosted::Step): its task's run since its last
       switch point, up to its next one (at_switch), its block or its end
       (task 0: an event from outside the tasks readied one while none
       ran); touched, the stable name of what it read or changed
       (SwitchPoint), 0 when it may have touched anything. */
    virtual void StepEnded(const hosted::Step& /* step */) {}
    /* Asked after each step's end: why the program can make no progress
       any more (fairness.h), which ends it; nullptr while it may. */
    virtual const char* NoProgress() { return nullptr; }
    /* Whether an access of memory that more than one task touches is a
       switch point (scheduler.h's AccessesSwitch): yes for a policy that
       chooses at every switch point. */
    virtual bool SwitchesAtAccesses() const { return true; }
    /* Memory named name is now shared by two tasks (NoteSharedMemory). */
    virtual void MemoryShared(uint64_t /* name */) {}
    /* The record of the run's choices (choice_record.h), for a policy
       that keeps one: from now on written to fd; at the program's end,
       its last line. Nothing by default. */
    virtual void SetRecord(int /* fd */) {}
    virtual void EndRecord() {}
};

/* What follows a mode's name in QOR_HOSTED_SCHEDULE: the parameters
   after its first colon (given: there was a colon), and the whole value,
   for the message that refuses it (RefuseSchedule). */
struct ModeParameters
{
    std::string_view parameters;
    bool given = false;
    const char* value = nullptr;
};

/* A row of the table of modes: one mode, the forms of its setting (part
   of the one text of the accepted forms), whether a failing run prints
   the line that replays it, and how to read and write its setting.
   Read fills setting's mode and parameters (setting->virtual_time is
   read before) and returns the policy, or nullptr for a mode in which
   tasks run in parallel (host); a malformed setting ends the program
   through RefuseSchedule. Text writes setting's parameters, after the
   mode's name, as Read reads them (empty: none). */
struct ModeRow
{
    hosted::Mode mode;
    const char* forms;
    bool replayable;
    std::unique_ptr<SchedulePolicy> (*read)(const ModeParameters& text, hosted::Setting* setting);
    std::string (*text)(const hosted::Setting& setting);
};

/* Ends the program: QOR_HOSTED_SCHEDULE's value is refused for why, with
   the accepted forms of every mode (malformed_setting.h, status 2). */
[[noreturn]] void RefuseSchedule(const char* value, const char* why);

} // namespace hosted::detail

#endif
