// systematic:K:PATH (strategy.h): the choices of one schedule given, then
// the default; every choice point met is recorded for ExploreAll.
//
// A choice point is where more than one task could take the CPU: a
// switch point with a task ready (the running task goes on, 0, or one of
// the ready ones, 1 to n, oldest first: a preemption), or a hand-over
// with two or more ready (the oldest, 0, or another: free). The indices
// are stable from run to run because the queues' order is a function of
// the choices made before, so a path names a schedule.
//
// The bound K counts preemptions (systematic:K:PATH: a choice other than
// 0 at a switch point costs 1, at a hand-over nothing), delays
// (systematic:dK:PATH: choice I costs I anywhere, the tasks skipped
// over in the default's order) or choices (systematic:cK:PATH: any
// choice other than 0 costs 1): hosted::CostOfChoice.
//
// The record is kept in memory until SetChoiceRecord gives it a
// descriptor (the scenario's record pipe), and written there as it grows,
// so that the choices after the body's end (the tasks that run on until
// the program's end) reach the parent too, and those of a crash up to it.
#include "src/schedule/strategy.h"
#include "src/base/fatal.h"
#include "src/base/host_mutex.h"
#include "src/base/write_all.h"

#include <pthread.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace hosted::detail {

namespace {

class Systematic final : public Strategy
{
public:
    Systematic(uint32_t bound, hosted::Bounding bounding, std::vector<uint32_t> path)
        : m_Bound(bound), m_Bounding(bounding), m_Path(std::move(path))
    {}

    void TaskMade(ScheduledTask*) override {}

    ScheduledTask* AtSwitch(ScheduledTask* running, ReadyTasks ready) override
    {
        ScheduledTask* next = nullptr;
        if (ready.count > 0)
        {
            const uint32_t chosen = Choose(running, ready, true);
            next = chosen == 0 ? nullptr : At(ready, chosen - 1);
        }
        return Ran(next ? next : running, next);
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override
    {
        if (ready.count == 1)
            return Ran(ready.first, ready.first);
        ScheduledTask* next = At(ready, Choose(nullptr, ready, false));
        return Ran(next, next);
    }

    void StepEnded(uint64_t task, uint64_t touched) override
    {
        char line[64];
        const int length = snprintf(line, sizeof line, "s %llu %llu\n", static_cast<unsigned long long>(task),
                                    static_cast<unsigned long long>(touched));
        Record(line, static_cast<size_t>(length));
    }

    void EndRecord()
    {
        char line[48];
        const int length = snprintf(line, sizeof line, "t %llu\n", static_cast<unsigned long long>(m_Trace));
        MutexHeld held(m_RecordLock);
        if (m_Fd >= 0)
            WriteAll(m_Fd, line, static_cast<size_t>(length));
    }

    void SetRecord(int fd)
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

    static ScheduledTask* At(ReadyTasks ready, uint32_t index)
    {
        ScheduledTask* r = ready.first;
        while (index-- > 0)
            r = r->run_next;
        return r;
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
                char why[160];
                snprintf(why, sizeof why,
                         "choice %zu of the path is %u, but that choice point has %u alternatives: the program "
                         "does not run as it did when the path was made",
                         m_Next + 1, chosen, alternatives);
                Fatal("QOR_HOSTED_SCHEDULE=systematic", nullptr, why);
            }
            m_Spent += hosted::CostOfChoice(m_Bounding, chosen, at_switch);
            if (m_Spent > m_Bound)
            {
                char why[80];
                snprintf(why, sizeof why, "the path makes more %ss than its bound K",
                         hosted::cBoundingNames[static_cast<int>(m_Bounding)].word);
                Fatal("QOR_HOSTED_SCHEDULE=systematic", nullptr, why);
            }
        }
        ++m_Next;
        std::string line =
            "c " + std::to_string(alternatives) + " " + std::to_string(chosen) + (at_switch ? " 1" : " 0");
        if (running)
            line += " " + std::to_string(running->stable_id);
        for (const ScheduledTask* r = ready.first; r; r = r->run_next)
            line += " " + std::to_string(r->stable_id);
        line += '\n';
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

    const uint32_t m_Bound;
    const hosted::Bounding m_Bounding;
    const std::vector<uint32_t> m_Path;
    size_t m_Next = 0;
    uint32_t m_Spent = 0;                     // what the path has cost of its bound so far
    uint64_t m_Trace = 0xcbf29ce484222325ull; // under the scheduler's lock
    pthread_mutex_t m_RecordLock = PTHREAD_MUTEX_INITIALIZER;
    int m_Fd = -1;
    std::string m_Backlog;
};

Systematic* g_systematic = nullptr;

} // namespace

Strategy* MakeSystematic(uint32_t bound, hosted::Bounding bounding, const std::vector<uint32_t>& path)
{
    g_systematic = new Systematic(bound, bounding, path);
    return g_systematic;
}

void SetChoiceRecord(int fd)
{
    if (g_systematic)
        g_systematic->SetRecord(fd);
}

void EndChoiceRecord()
{
    if (g_systematic)
        g_systematic->EndRecord();
}

} // namespace hosted::detail
