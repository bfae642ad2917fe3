#ifndef QOR_BENCHMARKS_CREW_H
#define QOR_BENCHMARKS_CREW_H
/* Crews: a number of tasks (TaskCrew: qor++ processes; ThreadCrew: host
   threads) that each run the same job at once, once per round, for the
   loads with many tasks. Member i runs job(i); Go starts a round in every
   member, AwaitDone returns when all have finished it.

   A QOR_Thread takes a signal bit from the task that builds it and a task
   has only 16, so a TaskCrew is built as a tree: main builds one foreman,
   and each foreman builds at most kFanOut members or sub-foremen. Each
   member allocates its own start bit. setup(i) runs in member i's process
   before its start report (false refuses the start), teardown(i) at its
   end after a successful setup; both may keep state in a slot i that only
   member i touches.

   Start, Go, AwaitDone and Stop are called by the task that built the
   crew (in a benchmark, main's task), in that order (Go and AwaitDone any
   number of times in pairs); the destructor stops a crew still running. */

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <exec/tasks.h>
#include <exec/types.h>

namespace qor_bench {

using CrewJob = std::function<void(size_t member)>;
using CrewSetup = std::function<bool(size_t member)>;

/* What both kinds of crew do once started. */
class Crew
{
public:
    virtual ~Crew() = default;
    virtual void Go() = 0;
    virtual void AwaitDone() = 0;
    void Round()
    {
        Go();
        AwaitDone();
    }
    virtual void Stop() = 0;
};

class TaskCrew : public Crew
{
public:
    TaskCrew();
    ~TaskCrew() override;
    TaskCrew(const TaskCrew&) = delete;
    TaskCrew& operator=(const TaskCrew&) = delete;

    /* false when a process could not be started; the crew is then stopped. */
    bool Start(size_t count, CrewJob job, CrewSetup setup = nullptr, CrewJob teardown = nullptr);
    void Go() override;
    void AwaitDone() override;
    void Stop() override;

    class Member;
    class Foreman;

private:
    friend class Member;
    friend class Foreman;

    CrewJob m_Job, m_Teardown;
    CrewSetup m_Setup;
    std::vector<Member*> m_Members; /* slot i written by member i's builder */
    std::unique_ptr<Foreman> m_Root;
    std::atomic<size_t> m_Done{0};
    Task* m_Owner = nullptr;
    int8 m_DoneBit = -1;
};

class ThreadCrew : public Crew
{
public:
    ThreadCrew() = default;
    ~ThreadCrew() override { Stop(); }
    ThreadCrew(const ThreadCrew&) = delete;
    ThreadCrew& operator=(const ThreadCrew&) = delete;

    void Start(size_t count, CrewJob job);
    void Go() override;
    void AwaitDone() override;
    void Stop() override;

private:
    void Serve(size_t member);

    CrewJob m_Job;
    size_t m_Count = 0;
    std::mutex m_Mutex;
    std::condition_variable m_GoCv, m_DoneCv;
    uint64_t m_Round = 0;
    size_t m_Done = 0;
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
};

} // namespace qor_bench

#endif
