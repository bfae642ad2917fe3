#ifndef HOSTED_SCHEDULED_TASK_H
#define HOSTED_SCHEDULED_TASK_H
/* What the scheduler of the one-CPU modes (scheduler.h) keeps of a task:
   one per task, embedded in Exec's record of it (task_records.h), which
   owns it and never frees it. Exec sets priority and process_id when it
   makes the record, and tells the scheduler which one belongs to the
   calling thread (SetCallingScheduledTask) whenever a thread becomes a
   task or stops being one. Everything else is the scheduler's, under its
   lock, but for `run` and `run_state` (atomic, see below). */

#include <atomic>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

namespace hosted::detail {

/* Where a task stands with the scheduler of the one-CPU modes. */
enum class RunState : uint8_t
{
    Outside,  /* host mode, or not yet made known to the scheduler */
    Ready,    /* may run, waits for the CPU */
    Running,  /* holds the CPU */
    Blocked,  /* parked on a futex word */
    SetAside, /* was running, out of the stand-in's calls too long: runs
                 beside the CPU's task until its next call */
    Gone,     /* ended */
};

struct ScheduledTask
{
    /* 1 while the task holds the CPU, the word its thread parks on
       otherwise. */
    std::atomic<uint32_t> run{0};
    std::atomic<RunState> run_state{RunState::Outside}; /* atomic for Exec's task report */
    ScheduledTask* run_next = nullptr;                  /* the ready or the parked queue */
    ScheduledTask* run_prev = nullptr;
    std::atomic<uint32_t>* blocked_on = nullptr; /* the futex word it waits on, while parked */
    uint64_t slice_start_ns = 0;                 /* when it was last handed the CPU (HostNowNs) */
    uint32_t slice_calls = 0;                    /* switch points since then */
    uint64_t policy_rank = 0;                    /* the policy's (policy.h): pct's priority, random's mark of one that gave way */
    /* A name of the task that is the same in every run of a program whose
       tasks are made in the same order by each maker: made of its maker's
       and its place among the tasks that maker made (never 0). */
    uint64_t stable_id = 0;
    uint32_t names_made = 0;       /* the tasks and objects this one named (NewStableName) */
    bool next_step_global = false; /* its call's work comes after its switch point (SwitchPlace::Start) */
    uint64_t step_access = 0;      /* the memory its step touches, from a switch point at an access (0: none) */
    int64_t trace_ready_ns = 0;    /* when it was last readied, for the trace (trace.h) */
    /* Its thread in the host, for the watchdog that sets a task aside:
       its CPU-time clock and then its id (gettid, stored with release
       order after the clock), set by the thread itself as it becomes the
       task (SetCallingScheduledTask) and again in a fork's child; read by
       the watchdog. host_tid 0 while unknown. */
    clockid_t host_cpu_clock{};
    std::atomic<pid_t> host_tid{0};
    /* The task's: its priority (ln_Pri, which its task may change at any
       time) and its process number (pr_ProcessID, for the trace's hash). */
    const int8_t* priority = nullptr;
    const uint32_t* process_id = nullptr;
};

/* The calling thread's task: set by Exec as a thread becomes a task
   (adopted, or a process's own thread) and cleared (NULL) as it stops
   being one. Only the thread itself sets its own. */
void SetCallingScheduledTask(ScheduledTask* task);
/* The calling thread's task as Exec set it; nullptr for a thread that is
   no task. */
ScheduledTask* CallingScheduledTask();
/* Whether task holds the CPU of a one-CPU schedule now (any thread may
   ask about its own task: the answer about another is at once stale). */
inline bool HoldsCpu(const ScheduledTask* task)
{
    return task->run_state.load(std::memory_order_relaxed) == RunState::Running;
}

} // namespace hosted::detail

#endif
