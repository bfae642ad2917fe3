// systematic:K:PATH (policy.h): the choices of one schedule given, then
// the default; every choice point met is recorded for ExploreAll.
//
// A choice point is where more than one task could take the CPU: a
// switch point with a task ready (the running task goes on, 0, or one of
// the ready ones, 1 to n, oldest first: a preemption), or a hand-over
// with two or more ready (the oldest, 0, or another: free). The indices
// are stable from run to run because the queues' order is a function of
// the choices made before, so a path names a schedule.
//
// The schedules are fair (fairness.h): a task that has had its quantum of
// switch points, others ready, hands the CPU on as at a hand-over.
//
// The bound K counts preemptions (systematic:K:PATH: a choice other than
// 0 at a switch point costs 1, at a hand-over nothing), delays
// (systematic:dK:PATH: choice I costs I anywhere, the tasks skipped
// over in the default's order) or choices (systematic:cK:PATH: any
// choice other than 0 costs 1): hosted::CostOfChoice.
//
// The setting: systematic, systematic:K or systematic:K:PATH, where K is
// the most preemptions (2 when not given), or with a d before it the most
// delays, with a c the most choices other than the default; PATH, the
// choices in turn, dot-separated indices, each optionally I*R for R times
// I ("0*12.1.0*3.2"), empty for the default schedule.
//
// The record (choice_record.h) is kept in memory until SetChoiceRecord gives it a
// descriptor (the scenario's record pipe), and written there as it grows,
// so that the choices after the body's end (the tasks that run on until
// the program's end) reach the parent too, and those of a crash up to it.
#include "src/schedule/policy.h"
#include "src/schedule/scheduler.h"
#include "src/schedule/choice_record.h"
#include "src/schedule/fairness.h"
#include "src/base/fatal.h"
#include "src/base/host_mutex.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"

#include <iterator>
#include <pthread.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace hosted::detail {

namespace {

class Systematic final : public SchedulePolicy
{
public:
    Systematic(uint32_t bound, hosted::Bounding bounding, std::vector<uint32_t> path, std::string setting)
        : m_Bound(bound), m_Bounding(bounding), m_Path(std::move(path)), m_Setting(std::move(setting))
    {}

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        // A task that has had its turn hands the CPU on as if it blocked:
        // a choice among the ready tasks, which costs no preemption.
        if (QuantumSpent(running, ready))
            return AtHandOver(ready);
        ScheduledTask* next = nullptr;
        if (ready.count > 0)
        {
            const uint32_t chosen = Choose(running, ready, true);
            next = chosen == 0 ? nullptr : ready.At(chosen - 1);
        }
        return Ran(next ? next : running, next);
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override
    {
        if (ready.count == 1)
            return Ran(ready.first, ready.first);
        ScheduledTask* next = ready.At(Choose(nullptr, ready, false));
        return Ran(next, next);
    }

    void StepEnded(const hosted::Step& step) override
    {
        m_Progress.StepEnded(step);
        const RecordLineText line = StepLine(step);
        Record(line.text, line.size);
    }

    const char* NoProgress() override { return m_Progress.NoProgress(); }

    void MemoryShared(uint64_t name) override
    {
        const RecordLineText line = SharedLine(name);
        Record(line.text, line.size);
    }

    void EndRecord() override
    {
        const RecordLineText line = TraceEndLine(m_Trace);
        MutexHeld held(m_RecordLock);
        if (m_Fd >= 0)
            WriteAll(m_Fd, line.text, line.size);
    }

    void SetRecord(int fd) override
    {
        MutexHeld held(m_RecordLock);
        m_Fd = fd;
        WriteAll(m_Fd, m_Backlog.data(), m_Backlog.size());
        m_Backlog.clear();
    }

private:
    // The trace: which task runs each step, one step per call (a switch
    // point, or a hand-over), so that two schedules that switch between
    // the same tasks at other points differ. Returns result.
    ScheduledTask* Ran(ScheduledTask* task, ScheduledTask* result)
    {
        m_Trace = (m_Trace ^ *task->process_id) * 0x100000001b3ull;
        return result;
    }

    // The choice at the next choice point: among running (at a switch
    // point; nullptr at a hand-over) and the ready tasks; recorded.
    uint32_t Choose(const ScheduledTask* running, ReadyTasks ready, bool at_switch)
    {
        const uint32_t alternatives = static_cast<uint32_t>(ready.count) + (running ? 1 : 0);
        uint32_t chosen = 0;
        if (m_Next < m_Path.size())
        {
            chosen = m_Path[m_Next];
            if (chosen >= alternatives)
            {
                char why[320];
                const uint64_t set_aside = SetAsidesMade();
                snprintf(why, sizeof why,
                         "choice %zu of the path is %u, but that choice point has %u alternatives: the program "
                         "does not run as it did when the path was made%s",
                         m_Next + 1, chosen, alternatives,
                         set_aside > 0 ? " (a task was set aside in this run: it stayed in host code, waiting or "
                                         "computing, for 100 ms without a call of the system, and from then on "
                                         "two tasks ran at once)"
                                       : "");
                FatalSetting(m_Setting.c_str(), why);
            }
            m_Spent += hosted::CostOfChoice(m_Bounding, chosen, at_switch);
            if (m_Spent > m_Bound)
            {
                char why[80];
                snprintf(why, sizeof why, "the path makes more %ss than its bound K",
                         hosted::cBoundingNames[static_cast<int>(m_Bounding)].word);
                FatalSetting(m_Setting.c_str(), why);
            }
        }
        ++m_Next;
        hosted::ChoicePoint point;
        point.alternatives = alternatives;
        point.chosen = chosen;
        point.at_switch = at_switch;
        if (running)
            point.tasks.push_back(running->stable_id);
        for (const ScheduledTask* r = ready.first; r; r = r->run_next)
            point.tasks.push_back(r->stable_id);
        const std::string line = ChoiceLine(point);
        Record(line.data(), line.size());
        return chosen;
    }

    // A line of the record: to its descriptor, or kept until there is one.
    void Record(const char* line, size_t length)
    {
        MutexHeld held(m_RecordLock);
        if (m_Fd >= 0)
            WriteAll(m_Fd, line, length);
        else
            m_Backlog.append(line, length);
    }

    ProgressWatch m_Progress;
    const uint32_t m_Bound;
    const hosted::Bounding m_Bounding;
    const std::vector<uint32_t> m_Path;
    const std::string m_Setting; /* QOR_HOSTED_SCHEDULE=systematic:K:PATH, for the stops */
    size_t m_Next = 0;
    uint32_t m_Spent = 0;                     // what the path has cost of its bound so far
    uint64_t m_Trace = 0xcbf29ce484222325ull; // under the scheduler's lock
    pthread_mutex_t m_RecordLock = PTHREAD_MUTEX_INITIALIZER;
    int m_Fd = -1;
    std::string m_Backlog;
};

constexpr uint32_t kDefaultBound = 2;
// A path longer than this is no schedule of a test.
constexpr uint64_t kMostChoices = 1u << 24;

bool ParsePath(std::string_view text, std::vector<uint32_t>* path)
{
    while (!text.empty())
    {
        const size_t dot = text.find('.');
        std::string_view item = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (dot != std::string_view::npos && text.empty())
            return false; // a dot at the end
        unsigned index = 0, repeats = 1;
        const size_t star = item.find('*');
        if (!ParseCount(item.substr(0, star), &index))
            return false;
        if (star != std::string_view::npos && (!ParseCount(item.substr(star + 1), &repeats) || repeats == 0))
            return false;
        if (path->size() + repeats > kMostChoices)
            return false;
        path->insert(path->end(), repeats, index);
    }
    return true;
}

// The path written compressed, runs of one index as I*R ("0*900"), so
// that the line of a test's schedule fits.
std::string PathText(const std::vector<uint32_t>& path)
{
    std::string text;
    for (size_t i = 0; i < path.size();)
    {
        size_t end = i + 1;
        while (end < path.size() && path[end] == path[i])
            ++end;
        text += (text.empty() ? "" : ".") + std::to_string(path[i]);
        if (end - i > 1)
            text += "*" + std::to_string(end - i);
        i = end;
    }
    return text;
}

std::string Text(const hosted::Setting& setting);

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    const std::vector<std::string_view> fields =
        text.given ? SplitAt(text.parameters, ':') : std::vector<std::string_view>();
    unsigned bound = kDefaultBound;
    std::string_view count = !fields.empty() ? fields[0] : std::string_view();
    // A bounding's mark before K (none for preemptions).
    hosted::Bounding bounding = hosted::Bounding::Preemptions;
    for (int b = 0; b < static_cast<int>(std::size(hosted::cBoundingNames)); ++b)
    {
        const std::string_view mark = hosted::cBoundingNames[b].mark;
        if (!mark.empty() && count.substr(0, mark.size()) == mark)
        {
            bounding = static_cast<hosted::Bounding>(b);
            count.remove_prefix(mark.size());
            break;
        }
    }
    if (fields.size() > 2 || (!fields.empty() && !ParseCount(count, &bound)))
        RefuseSchedule(text.value, "K is no count");
    if (fields.size() == 2 && !ParsePath(fields[1], &setting->path))
        RefuseSchedule(text.value, "PATH is no list of indices");
    setting->mode = hosted::Mode::Systematic;
    setting->bound = bound;
    setting->bounding = bounding;
    const std::string shown = std::string(NameOf(SettingName::Schedule)) + "=" +
                              hosted::cModeNames[static_cast<int>(hosted::Mode::Systematic)] + ":" + Text(*setting);
    return std::make_unique<Systematic>(bound, bounding, setting->path, shown);
}

std::string Text(const hosted::Setting& setting)
{
    return std::string(hosted::cBoundingNames[static_cast<int>(setting.bounding)].mark) +
           std::to_string(setting.bound) + ":" + PathText(setting.path);
}

} // namespace

extern const ModeRow kSystematicMode = {
    hosted::Mode::Systematic,
    "systematic, systematic:K or systematic:K:PATH (K preemptions, dK delays or cK choices; PATH: dot-separated "
    "indices, I*R for R of I)",
    true, Read, Text};

} // namespace hosted::detail
