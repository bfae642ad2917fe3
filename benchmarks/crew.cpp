/* Crews of tasks and of host threads; see crew.h. */

#include "crew.h"

#include "bench_support.h"

#include <qor/qor_thread.h>

#include <dos/dos.h>
#include <proto/exec.h>

namespace qor_bench {

namespace {
/* Members or sub-foremen per foreman: well within a task's 16 bits. */
constexpr size_t kFanOut = 8;
} // namespace

/* Runs the crew's job once per start signal, until CTRL-C. */
class TaskCrew::Member : public QOR_Thread
{
public:
    Member(TaskCrew& crew, size_t index) : m_Crew(crew), m_Index(index) {}
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    /* Valid after the start report. */
    uint32 GoMask() const { return m_GoMask; }

protected:
    bool OnEntry() override
    {
        const int8 bit = IExec->AllocSignal(-1);
        if (bit < 0)
            return false;
        m_GoBit = bit;
        m_GoMask = 1UL << bit;
        // A crew without a setup counts as set up. The result is kept so that OnExit runs the
        // teardown only after a setup that succeeded.
        m_SetUp = !m_Crew.m_Setup || m_Crew.m_Setup(m_Index);
        return m_SetUp;
    }
    void Run() override
    {
        for (;;)
        {
            const uint32 got = IExec->Wait(m_GoMask | SIGBREAKF_CTRL_C);
            if (got & m_GoMask)
            {
                m_Crew.m_Job(m_Index);
                // Counted before the signal, so an owner woken by it finds the new count. The
                // release pairs with the acquire in AwaitDone and makes the job's writes visible
                // to the owner.
                m_Crew.m_Done.fetch_add(1, std::memory_order_release);
                IExec->Signal(m_Crew.m_Owner, 1UL << m_Crew.m_DoneBit);
            }
            // Tested after the start bit: when both arrive in one wake-up, the member finishes the
            // round before it ends.
            if (got & SIGBREAKF_CTRL_C)
                return;
        }
    }
    void OnExit() override
    {
        if (m_SetUp && m_Crew.m_Teardown)
            m_Crew.m_Teardown(m_Index);
        if (m_GoBit >= 0)
            IExec->FreeSignal(m_GoBit);
        m_GoBit = -1;
    }

private:
    TaskCrew& m_Crew;
    const size_t m_Index;
    int8 m_GoBit = -1;
    uint32 m_GoMask = 0;
    bool m_SetUp = false;
};

/* Builds and starts the members [first, last), directly or through
   sub-foremen, and ends them when it receives CTRL-C. */
class TaskCrew::Foreman : public QOR_Thread
{
public:
    Foreman(TaskCrew& crew, size_t first, size_t last) : m_Crew(crew), m_First(first), m_Last(last) {}
    Foreman(const Foreman&) = delete;
    Foreman& operator=(const Foreman&) = delete;

protected:
    bool OnEntry() override
    {
        const size_t count = m_Last - m_First;
        if (count <= kFanOut)
        {
            for (size_t i = m_First; i < m_Last; ++i)
            {
                auto member = std::make_unique<Member>(m_Crew, i);
                if (member->Create("bench crew", 0, kStack) == nullptr)
                    return false;
                // Slots are filled by several foremen without a lock. This works because each
                // index belongs to one foreman and Start has sized the vector beforehand, so
                // nothing reallocates.
                m_Crew.m_Members[i] = member.get();
                m_Children.push_back(std::move(member));
            }
            return true;
        }
        // Rounded up so that at most kFanOut sub-foremen are needed. Example: 20 members give a
        // share of (20 + 7) / 8 = 3, hence seven sub-foremen, the last with the two members 18 and
        // 19.
        const size_t share = (count + kFanOut - 1) / kFanOut;
        for (size_t first = m_First; first < m_Last; first += share)
        {
            auto foreman = std::make_unique<Foreman>(m_Crew, first, std::min(first + share, m_Last));
            if (foreman->Create("bench foreman", 0, kStack) == nullptr)
                return false;
            m_Children.push_back(std::move(foreman));
        }
        return true;
    }
    void Run() override { IExec->Wait(SIGBREAKF_CTRL_C); }
    void OnExit() override
    {
        // Each foreman destroys the children it built itself, so the tree is taken down level by
        // level and every QOR_Thread is ended by the task that made it.
        for (auto& child : m_Children)
            child->Destroy();
        m_Children.clear();
    }

private:
    TaskCrew& m_Crew;
    const size_t m_First, m_Last;
    std::vector<std::unique_ptr<QOR_Thread>> m_Children; /* the foreman's own */
};

TaskCrew::TaskCrew() = default;

TaskCrew::~TaskCrew()
{
    Stop();
}

bool TaskCrew::Start(size_t count, CrewJob job, CrewSetup setup, CrewJob teardown)
{
    m_Job = std::move(job);
    m_Setup = std::move(setup);
    m_Teardown = std::move(teardown);
    m_Owner = IExec->FindTask(nullptr);
    m_DoneBit = IExec->AllocSignal(-1);
    if (m_DoneBit < 0)
        return false;
    m_Members.assign(count, nullptr);
    m_Root = std::make_unique<Foreman>(*this, 0, count);
    if (m_Root->Create("bench foreman", 0, kStack) == nullptr)
    {
        Stop();
        return false;
    }
    return true;
}

void TaskCrew::Go()
{
    // Reset before the first signal; a member that finished early would otherwise have its count
    // wiped out and AwaitDone would never return.
    m_Done.store(0, std::memory_order_relaxed);
    for (Member* member : m_Members)
        member->Signal(member->GoMask());
}

void TaskCrew::AwaitDone()
{
    const uint32 mask = 1UL << m_DoneBit;
    // Members share one signal bit, so several completions may merge into one wake-up; the count
    // decides, not the number of signals. A bit left over from an earlier round costs only one
    // more pass through the loop.
    while (m_Done.load(std::memory_order_acquire) < m_Members.size())
        IExec->Wait(mask);
}

void TaskCrew::Stop()
{
    // The members go first, because they signal m_DoneBit until they end; the bit can be given
    // back only afterwards. A second Stop finds no root and no bit and does nothing, so the
    // destructor may follow an explicit Stop.
    if (m_Root)
        m_Root->Destroy();
    m_Root.reset();
    m_Members.clear();
    if (m_DoneBit >= 0)
    {
        // AwaitDone can return on the count alone and leave the last signal pending, so the bit is
        // cleared before it is freed.
        IExec->SetSignal(0, 1UL << m_DoneBit);
        IExec->FreeSignal(m_DoneBit);
    }
    m_DoneBit = -1;
}

void ThreadCrew::Start(size_t count, CrewJob job)
{
    m_Job = std::move(job);
    m_Count = count;
    m_Threads.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_Threads.emplace_back([this, i] { Serve(i); });
}

void ThreadCrew::Serve(size_t member)
{
    // Starts at 0 like m_Round, not at the current round: a thread that first runs after Go still
    // sees round 1 as new and does not miss it.
    uint64_t seen = 0;
    std::unique_lock lock(m_Mutex);
    for (;;)
    {
        m_GoCv.wait(lock, [&] { return m_Round != seen || m_Stop; });
        if (m_Stop)
            return;
        seen = m_Round;
        // The job runs without the lock; otherwise the members would work one after another.
        lock.unlock();
        m_Job(member);
        lock.lock();
        if (++m_Done == m_Count)
            m_DoneCv.notify_one();
    }
}

void ThreadCrew::Go()
{
    {
        std::lock_guard lock(m_Mutex);
        // The count and the round change under one lock, so no member can count itself into the
        // new round before the reset.
        m_Done = 0;
        ++m_Round;
    }
    m_GoCv.notify_all();
}

void ThreadCrew::AwaitDone()
{
    std::unique_lock lock(m_Mutex);
    m_DoneCv.wait(lock, [&] { return m_Done == m_Count; });
}

void ThreadCrew::Stop()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_GoCv.notify_all();
    for (auto& thread : m_Threads)
        thread.join();
    m_Threads.clear();
}

} // namespace qor_bench
