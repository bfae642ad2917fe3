// Exploration finds a thread object freed while its process still uses
// it: a start-up handshake whose process reports its start before it owns
// the scope lock lets the controlling task's join pass too early, and
// one of random:1 to random:200 makes such a schedule, and makes it again
// on every run, as does one of ExploreAll's schedules of one preemption;
// the library's QOR_Thread, whose process reports only once it owns the
// lock, passes random:1 to random:1000 and every schedule of one
// preemption.
#include <qor/qor_thread.h>
#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dostags.h>

#include "exploration.h"

#include <gtest/gtest.h>

namespace {

// The thread's start and join as QOR_Thread does them at their simplest,
// with one fault planted: ThreadEntry raises the start report before it
// obtains m_ScopeLock. A Destroy right after Create may then obtain and
// release the lock before the process has it, and the object is deleted
// while the process is about to use it.
class EarlyReportThread
{
public:
    EarlyReportThread()
        : m_Parent(IExec->FindTask(NULL)),
          m_ScopeLock(static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, NULL))),
          m_Signal(IExec->AllocSignal(-1))
    {}
    virtual ~EarlyReportThread()
    {
        if (m_Task != NULL)
            Join();
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_ScopeLock);
        IExec->FreeSignal(static_cast<int8>(m_Signal));
    }
    EarlyReportThread(const EarlyReportThread&) = delete;
    EarlyReportThread& operator=(const EarlyReportThread&) = delete;

    Task* Create(const char* name, int32 pri, uint32 stack)
    {
        Process* process = IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &EntryStub, NP_Priority, pri, NP_StackSize,
                                                   stack, NP_Child, TRUE, NP_UserData, this, TAG_DONE);
        m_Task = process != NULL ? &process->pr_Task : NULL;
        if (m_Task != NULL)
            IExec->Wait((1UL << m_Signal) | SIGBREAKF_CTRL_C);
        return m_Task;
    }
    void Destroy()
    {
        if (m_Task == NULL)
            return;
        IExec->Signal(m_Task, SIGBREAKF_CTRL_C);
        Join();
    }

protected:
    virtual void Run() = 0;

private:
    static void EntryStub() { static_cast<EarlyReportThread*>(IExec->FindTask(NULL)->tc_UserData)->ThreadEntry(); }
    void ThreadEntry()
    {
        IExec->Signal(m_Parent, 1UL << m_Signal); // the planted fault: before the lock
        IExec->ObtainSemaphore(m_ScopeLock);
        Run();
        IExec->ReleaseSemaphore(m_ScopeLock);
    }
    void Join()
    {
        IExec->ObtainSemaphore(m_ScopeLock);
        IExec->ReleaseSemaphore(m_ScopeLock);
        m_Task = NULL;
    }

    Task* m_Task = NULL;
    Task* m_Parent;
    SignalSemaphore* m_ScopeLock;
    int32 m_Signal;
};

// A thread that runs until it is asked to stop.
template <class Base>
class Worker : public Base
{
protected:
    void Run() override { IExec->Wait(SIGBREAKF_CTRL_C); }
};

// Start a thread, stop it at once, delete it (poisoned as it goes).
template <class Base>
void StartAndStop()
{
    Worker<Base>* worker = new exploration::Poisoned<Worker<Base>>;
    ASSERT_NE(worker->Create("worker", 0, 65536), nullptr);
    worker->Destroy();
    delete worker;
}

// The object freed while its process uses it shows in one of two ways:
// the process reads the freed object (its scope lock taken after the
// delete), or, when the process asked for the lock while the join held
// it, the join's release hands the lock to the process and the delete
// frees a semaphore the process owns, which the stand-in stops.
bool FreedInUse(const hosted::RunResult& run)
{
    return exploration::ReadFreedMemory(run) ||
           (!run.passed && run.output.find("the semaphore is still owned by task \"worker\"") != std::string::npos);
}

TEST(ExploreStart, AReportBeforeTheLockFreesTheThreadInUseAndTheFailingRunReplays)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectFoundAndReplayed(StartAndStop<EarlyReportThread>, 200, 10, FreedInUse);
}

TEST(ExploreStart, TheLibrarysThreadPassesAThousandRuns)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectEveryRunPasses(StartAndStop<QOR_Thread>, 1000);
}

TEST(ExploreStart, ExploreAllFindsTheEarlyReportWithOnePreemption)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectExploreAllFinds(StartAndStop<EarlyReportThread>, 1, FreedInUse);
}

TEST(ExploreStart, TheLibrarysThreadPassesEveryScheduleOfOnePreemption)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(StartAndStop<QOR_Thread>, 1);
}

} // namespace
