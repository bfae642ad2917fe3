// random:N (policy.h): a random choice, with a generator started from the
// number N, at every switch point and whenever the running task blocks or
// ends. At a switch point the running task goes on or gives way to a
// ready task, each as likely; when it blocks or ends, a ready task is
// picked, each as likely. The schedule is a pure function of the number
// and the program.
//
// Half of the numbers (the generator's first draw decides) also set
// aside a task that gave way, as a task whose quantum ended waits at the
// end of Exec's ready queue: it is no choice at the switch points of the
// tasks that run after it until they block or end with it ready, or until
// the task running has had its quantum with it ready (fairness.h, so a
// task that polls for one set aside gives way in time); when every ready
// task has given way, a new round begins. A task preempted between a load
// and its store then stays out while another gets far (makes a process,
// takes its report, reaches the same store), which a fresh choice at every
// switch point gives once in 2^k runs for k switch points; the other half
// keeps the quick returns that short races need (a task preempted, and
// back after one step of another).
//
// Whether a task waits so is ScheduledTask::policy_rank (1: it gave way
// and has not run since). Without N a number is picked from the host's
// entropy and said on standard error, so that the run can be repeated.
#include "src/schedule/policy.h"
#include "src/schedule/fairness.h"
#include "src/schedule/splitmix.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"

#include <stdio.h>
#include <sys/random.h>
#include <time.h>

namespace hosted::detail {

namespace {

class Random final : public SchedulePolicy
{
public:
    explicit Random(uint64_t number) : m_Rng(number), m_SetsAside((Next() & 1) != 0) {}

    void TaskMade(ScheduledTask* task) override { task->policy_rank = kFresh; }

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        // Once running has had its quantum, those that gave way are
        // choices again.
        const bool all = !m_SetsAside || QuantumSpent(running, ready);
        const size_t choices = Choices(ready, all);
        if (choices == 0)
            return nullptr;
        const size_t pick = Next() % (choices + 1);
        if (pick == choices)
            return nullptr;
        if (m_SetsAside)
            running->policy_rank = kGaveWay;
        return Take(Choice(ready, all, pick));
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override
    {
        // Those that gave way come after the others. When only they are
        // ready, each has waited its turn: a new round begins, in which
        // they are choices at each other's switch points again.
        size_t choices = Choices(ready, false);
        if (choices == 0)
        {
            ScheduledTask* r = ready.first;
            for (size_t i = 0; i < ready.count; ++i, r = r->run_next)
                r->policy_rank = kFresh;
            choices = ready.count;
        }
        return Take(Choice(ready, false, Next() % choices));
    }

private:
    static constexpr uint64_t kFresh = 0;
    static constexpr uint64_t kGaveWay = 1;

    static bool IsChoice(const ScheduledTask* task, bool all) { return all || task->policy_rank == kFresh; }

    static size_t Choices(ReadyTasks ready, bool all)
    {
        size_t n = 0;
        ScheduledTask* r = ready.first;
        for (size_t i = 0; i < ready.count; ++i, r = r->run_next)
            n += IsChoice(r, all) ? 1 : 0;
        return n;
    }

    // The index-th choice among ready.
    static ScheduledTask* Choice(ReadyTasks ready, bool all, size_t index)
    {
        ScheduledTask* r = ready.first;
        for (;; r = r->run_next)
            if (IsChoice(r, all) && index-- == 0)
                return r;
    }

    static ScheduledTask* Take(ScheduledTask* task)
    {
        task->policy_rank = kFresh;
        return task;
    }

    uint64_t Next() { return SplitMix64(&m_Rng); }

    uint64_t m_Rng;
    const bool m_SetsAside;
};

uint64_t PickNumber()
{
    uint64_t number = 0;
    if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        number = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec);
    }
    return number;
}

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    setting->mode = hosted::Mode::Random;
    if (text.given)
    {
        if (!ParseNumber(text.parameters, &setting->number))
            RefuseSchedule(text.value, "N is no 64-bit number");
    }
    else
    {
        setting->number = PickNumber();
        char line[96];
        const int n = snprintf(line, sizeof line, "hosted: %s=random:%llu\n", NameOf(SettingName::Schedule),
                               static_cast<unsigned long long>(setting->number));
        if (n > 0)
            WriteAll(2, line, static_cast<size_t>(n));
    }
    return std::make_unique<Random>(setting->number);
}

std::string Text(const hosted::Setting& setting)
{
    return std::to_string(setting.number);
}

} // namespace

extern const ModeRow kRandomMode = {
    hosted::Mode::Random, "random, or random:N with N a 64-bit number (decimal or 0x-hexadecimal)", true, Read, Text};

} // namespace hosted::detail
