// QOR_Thread: start-up handshake, refusal, stop and join, re-Create, and
// the signals that reach the controlling task during Create.
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <dos/dos.h>
#include <dos/dostags.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include <hosted/accounting.h>
#include <hosted/debug.h>
#include <hosted/faults.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "in_another_task.h"

using qor_test::InAnotherTask;

namespace {

// Every wait of a test's process ends at the latest after this long.
constexpr uint32 cBound = 10000;

// Waits in the calling task for one of mask, at most ms; returns what of
// mask arrived.
uint32 WaitUpTo(uint32 mask, uint32 ms)
{
    QOR_Timer timer;
    return timer.WaitWithTimeout(mask, ms) & mask;
}

std::string TraceName(const Task* task)
{
    char text[128];
    std::snprintf(text, sizeof(text), "[%s@%08lx]", task->tc_Node.ln_Name,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(task)));
    return text;
}

// What the process did, written by the process and read by the controlling
// task after a join (Create's refusal, Destroy, the destructor).
struct Record
{
    std::vector<std::string> events;
};

class ProbeThread : public QOR_Thread
{
public:
    enum class Entry
    {
        Accept,
        Refuse,
        AcceptAfterCtrlF, // waits for CTRL-F first
        RefuseAfterCtrlF,
        AcceptAfterCtrlEToParent, // sends its controlling task a CTRL-E first
        RefuseAfterCtrlEToParent,
        // Waits for CTRL-C (Destroy's stop request) and raises it again for
        // Run, which then stops.
        AcceptAfterCtrlC,
        RefuseAfterCtrlC,
        AcceptAfterAPause, // returns true after 50 ms
    };

    explicit ProbeThread(Record& record) : m_Record(record) {}
    ~ProbeThread() override {}

    Entry entry = Entry::Accept;
    bool run_returns_at_once = false;
    bool exit_signals_parent = false;        // CTRL-F to the controlling task, last of OnExit
    bool run_signals_parent = false;         // CTRL-D to the controlling task, first of Run
    bool destroy_in_run = false;             // Run calls Destroy on its own object first
    bool create_in_run = false;              // Run calls Create and records whether it returned the process
    int signal_calls = 0;                    // the task that calls Signal, Destroy included
    std::atomic<bool> entry_returned{false}; // set as OnEntry returns

    void Signal(uint32 sig) override
    {
        ++signal_calls;
        QOR_Thread::Signal(sig);
    }

protected:
    bool OnEntry() override
    {
        const bool accepted = Entered();
        entry_returned = true;
        return accepted;
    }

    bool Entered()
    {
        m_Record.events.push_back("OnEntry");
        switch (entry)
        {
        case Entry::Accept:
            return true;
        case Entry::Refuse:
            return false;
        case Entry::AcceptAfterCtrlF:
        case Entry::RefuseAfterCtrlF:
            if (WaitUpTo(SIGBREAKF_CTRL_F, cBound) == 0)
                m_Record.events.push_back("no CTRL-F");
            return entry == Entry::AcceptAfterCtrlF;
        case Entry::AcceptAfterCtrlEToParent:
        case Entry::RefuseAfterCtrlEToParent:
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_E);
            return entry == Entry::AcceptAfterCtrlEToParent;
        case Entry::AcceptAfterCtrlC:
        case Entry::RefuseAfterCtrlC:
            if (WaitUpTo(SIGBREAKF_CTRL_C, cBound) == 0)
                m_Record.events.push_back("no CTRL-C");
            IExec->SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
            return entry == Entry::AcceptAfterCtrlC;
        case Entry::AcceptAfterAPause:
            WaitUpTo(SIGBREAKF_CTRL_F, 50);
            return true;
        }
        return false;
    }

    void Run() override
    {
        m_Record.events.push_back("Run");
        if (run_signals_parent)
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_D);
        if (destroy_in_run)
        {
            Destroy();
            m_Record.events.push_back(GetTask() == IExec->FindTask(NULL) ? "still its task" : "task forgotten");
        }
        if (create_in_run)
            m_Record.events.push_back(Create("QorThreadInItself", 0, 16384) == IExec->FindTask(NULL) ? "own task"
                                                                                                     : "other task");
        if (run_returns_at_once)
            return;
        for (;;)
        {
            const uint32 got = WaitUpTo(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F, cBound);
            if (got & SIGBREAKF_CTRL_F)
                m_Record.events.push_back("CTRL-F");
            if (got & SIGBREAKF_CTRL_C)
            {
                m_Record.events.push_back("CTRL-C");
                return;
            }
            if (got == 0)
            {
                m_Record.events.push_back("timed out");
                return;
            }
        }
    }

    void OnExit() override
    {
        m_Record.events.push_back("OnExit");
        if (exit_signals_parent)
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_F);
    }

private:
    Record& m_Record;
};

using Events = std::vector<std::string>;

uint32 Pending(uint32 mask)
{
    return IExec->SetSignal(0, 0) & mask;
}

class QorThread : public ::testing::Test
{
protected:
    void SetUp() override { IExec->SetSignal(0, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F); }
    void TearDown() override
    {
        hosted::ClearFaults();
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E), 0u) << "a break signal was left pending";
        EXPECT_TRUE(hosted::HeldBy() == m_Before) << "the test left something held";
    }

    hosted::Held m_Before = hosted::HeldBy();
};

TEST_F(QorThread, StartSignalAndStop)
{
    Record record;
    hosted::DebugCapture debug;
    std::string name;
    {
        ProbeThread thread(record);
        EXPECT_EQ(thread.GetTask(), nullptr);
        Task* task = thread.Create("QorThreadProbe", 0, 16384);
        ASSERT_NE(task, nullptr);
        name = TraceName(task);
        EXPECT_EQ(thread.GetTask(), task);
        EXPECT_STREQ(task->tc_Node.ln_Name, "QorThreadProbe");
        // A second Create starts nothing.
        EXPECT_EQ(thread.Create("QorThreadOther", 0, 16384), task);

        thread.Signal(SIGBREAKF_CTRL_F);
        thread.Destroy();
        EXPECT_EQ(thread.GetTask(), nullptr);
        EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "CTRL-F", "CTRL-C", "OnExit"}));

        // Without a process: Signal does nothing, Destroy writes its lines.
        thread.Signal(SIGBREAKF_CTRL_F);
        thread.Destroy();
    }
    EXPECT_EQ(name.rfind("[QorThreadProbe@", 0), 0u);
    EXPECT_GE(name.size(), std::string("[QorThreadProbe@00000000]").size());
    const Events expected = {
        "QOR_Thread::ThreadEntry( " + name + " ) - In.",
        "QOR_Thread::Destroy() - Enter.",
        "QOR_Thread::ThreadEntry( " + name + " ) - Out.",
        "QOR_Thread::Destroy() - Out.",
        "QOR_Thread::Destroy() - Enter.",
        "QOR_Thread::Destroy() - Out.",
        "QOR_Thread::~QOR_Thread() - Wait Semaphore.",
        "QOR_Thread::~QOR_Thread() - Done.",
    };
    EXPECT_EQ(debug.Lines(), expected);
}

TEST_F(QorThread, RefusedStartEndsBeforeCreateReturnsAndCanBeRetried)
{
    Record record;
    ProbeThread thread(record);
    thread.entry = ProbeThread::Entry::Refuse;
    {
        hosted::DebugCapture debug;
        EXPECT_EQ(thread.Create("QorThreadRefuses", 0, 16384), nullptr);
        EXPECT_EQ(thread.GetTask(), nullptr);
        EXPECT_EQ(record.events, (Events{"OnEntry", "OnExit"}));
        const Events lines = debug.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("[QorThreadRefuses@"), std::string::npos);
        EXPECT_NE(lines[0].find(" ) - In."), std::string::npos);
        EXPECT_NE(lines[1].find(" ) - Out."), std::string::npos);
    }
    // The refusal's CTRL-E was Create's, not the task's.
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), 0u);

    thread.entry = ProbeThread::Entry::Accept;
    Task* task = thread.Create("QorThreadRetried", 0, 16384);
    ASSERT_NE(task, nullptr);
    thread.Destroy();
    EXPECT_EQ(record.events, (Events{"OnEntry", "OnExit", "OnEntry", "Run", "CTRL-C", "OnExit"}));
}

TEST_F(QorThread, CreateAfterDestroyStartsAFreshProcess)
{
    Record record;
    ProbeThread thread(record);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_NE(thread.Create("QorThreadAgain", 0, 16384), nullptr);
        thread.Destroy();
        EXPECT_EQ(thread.GetTask(), nullptr);
    }
    EXPECT_EQ(record.events.size(), 12u);
    EXPECT_EQ(thread.signal_calls, 3);
}

TEST_F(QorThread, ObjectWithoutItsResourcesNeverStarts)
{
    struct Row
    {
        int line;
        hosted::Fault fault;
        unsigned skip;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, hosted::Fault::SemaphoreAlloc, 0 }, // the scope lock
        { __LINE__, hosted::Fault::SemaphoreAlloc, 1 }, // the state lock
        { __LINE__, hosted::Fault::SignalAlloc, 0 },
        { __LINE__, hosted::Fault::CreateProcess, 0 },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Record record;
        hosted::FailNext(row.fault, row.skip);
        ProbeThread thread(record);
        hosted::DebugCapture debug;
        EXPECT_EQ(thread.Create("QorThreadCannot", 0, 16384), nullptr);
        hosted::ClearFaults();
        EXPECT_EQ(thread.GetTask(), nullptr);
        EXPECT_TRUE(debug.Lines().empty());
        EXPECT_TRUE(record.events.empty());
        thread.Signal(SIGBREAKF_CTRL_F);
        thread.Destroy();
        if (row.fault == hosted::Fault::CreateProcess)
        {
            // Only the process failed: the object starts on the next try.
            ASSERT_NE(thread.Create("QorThreadCan", 0, 16384), nullptr);
            thread.Destroy();
        }
    }
}

TEST_F(QorThread, EarlyCtrlCEndsCreateButDestroyStillJoins)
{
    struct Row
    {
        int line;
        ProbeThread::Entry entry;
        Events events;
        uint32 ctrl_e; // what the controlling task has of CTRL-E after Destroy
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, ProbeThread::Entry::AcceptAfterCtrlF, { "OnEntry", "Run", "CTRL-C", "OnExit" }, 0 },
        // A refusal after Create has returned signals CTRL-E, its one sign.
        { __LINE__, ProbeThread::Entry::RefuseAfterCtrlF, { "OnEntry", "OnExit" }, SIGBREAKF_CTRL_E },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Record record;
        ProbeThread thread(record);
        thread.entry = row.entry;
        hosted::DebugCapture debug;

        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
        Task* task = thread.Create("QorThreadEarly", 0, 16384);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C) << "Create raises the CTRL-C that ended its wait";
        IExec->SetSignal(0, SIGBREAKF_CTRL_C);

        thread.Signal(SIGBREAKF_CTRL_F); // lets OnEntry finish
        thread.Destroy();
        EXPECT_EQ(record.events, row.events);
        EXPECT_EQ(thread.GetTask(), nullptr);
        const Events lines = debug.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3], "QOR_Thread::Destroy() - Out.");
        EXPECT_NE(lines[2].find(" ) - Out."), std::string::npos);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), row.ctrl_e);
        IExec->SetSignal(0, SIGBREAKF_CTRL_E);
    }
}

TEST_F(QorThread, EarlyCtrlCThenDestructorJoinsTheRealEnd)
{
    Record record;
    hosted::DebugCapture debug;
    {
        ProbeThread thread(record);
        thread.entry = ProbeThread::Entry::AcceptAfterCtrlF;
        thread.run_returns_at_once = true;
        thread.exit_signals_parent = true;
        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
        ASSERT_NE(thread.Create("QorThreadEarlyEnd", 0, 16384), nullptr);
        EXPECT_EQ(IExec->SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
        thread.Signal(SIGBREAKF_CTRL_F);
        // The derived part must outlive the process's calls of it: the
        // destructor is entered only once OnExit has run, and it still
        // waits for the report and the release of the scope lock.
        ASSERT_EQ(WaitUpTo(SIGBREAKF_CTRL_F, cBound), SIGBREAKF_CTRL_F);
    }
    EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "OnExit"}));
    const Events lines = debug.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "QOR_Thread::~QOR_Thread() - Done.");
    EXPECT_TRUE(lines[1].find(" ) - Out.") != std::string::npos || lines[2].find(" ) - Out.") != std::string::npos);
}

TEST_F(QorThread, ForeignCtrlEDuringCreateIsGivenBack)
{
    struct Row
    {
        int line;
        bool pending_before;
        ProbeThread::Entry entry;
        bool started;
    };
    // The CTRL-E from OnEntry lands just before the report, a refusal's
    // included.
    const Row rows[] = {
        {__LINE__, true, ProbeThread::Entry::Accept, true},
        {__LINE__, false, ProbeThread::Entry::AcceptAfterCtrlEToParent, true},
        {__LINE__, true, ProbeThread::Entry::Refuse, false},
        {__LINE__, false, ProbeThread::Entry::RefuseAfterCtrlEToParent, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Record record;
        ProbeThread thread(record);
        thread.entry = row.entry;
        if (row.pending_before)
            IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_E);

        Task* task = thread.Create("QorThreadForeign", 0, 16384);
        EXPECT_EQ(task != nullptr, row.started) << "a foreign CTRL-E is no refusal, nor is it taken for one";
        EXPECT_EQ(thread.GetTask(), task);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E) << "the foreign CTRL-E was lost";
        IExec->SetSignal(0, SIGBREAKF_CTRL_E);

        thread.Destroy();
        EXPECT_EQ(record.events,
                  row.started ? (Events{"OnEntry", "Run", "CTRL-C", "OnExit"}) : (Events{"OnEntry", "OnExit"}));
    }
}

// After a Create that a CTRL-C ended before the report, and the Destroy
// that joined that process (from the controlling task or from another),
// the next Create waits for its own process's report again: nothing of
// the first start is taken for it.
TEST_F(QorThread, CreateAfterAnEarlyEndAndItsDestroyWaitsForTheNewReport)
{
    struct Row
    {
        int line;
        ProbeThread::Entry entry;
        bool destroy_from_intruder;
    };
    const Row rows[] = {
        {__LINE__, ProbeThread::Entry::AcceptAfterCtrlC, false},
        {__LINE__, ProbeThread::Entry::RefuseAfterCtrlC, false},
        {__LINE__, ProbeThread::Entry::AcceptAfterCtrlC, true},
        {__LINE__, ProbeThread::Entry::RefuseAfterCtrlC, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Record record;
        ProbeThread thread(record);
        thread.entry = row.entry;
        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
        ASSERT_NE(thread.Create("QorThreadEarly", 0, 16384), nullptr);
        IExec->SetSignal(0, SIGBREAKF_CTRL_C);
        if (row.destroy_from_intruder)
            ASSERT_TRUE(InAnotherTask([&] { thread.Destroy(); }));
        else
            thread.Destroy();
        ASSERT_EQ(thread.GetTask(), nullptr);
        const bool refused = row.entry == ProbeThread::Entry::RefuseAfterCtrlC;
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), refused ? SIGBREAKF_CTRL_E : 0u) << "the refusal's CTRL-E";
        IExec->SetSignal(0, SIGBREAKF_CTRL_E);

        thread.entry = ProbeThread::Entry::AcceptAfterAPause;
        thread.entry_returned = false;
        Task* task = thread.Create("QorThreadNext", 0, 16384);
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(thread.entry_returned) << "Create returned while OnEntry still ran";
        thread.Destroy();
    }
}

// The report bit is an ordinary signal bit of the controlling task: one
// raised by someone else before Create (found as the bit that the
// object's constructor allocated) is no report, and Create still waits
// for its process's.
TEST_F(QorThread, AStrayReportBitBeforeCreateIsNoReport)
{
    struct Row
    {
        int line;
        ProbeThread::Entry entry;
        bool started;
    };
    const Row rows[] = {
        {__LINE__, ProbeThread::Entry::AcceptAfterAPause, true},
        {__LINE__, ProbeThread::Entry::Refuse, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Task* me = IExec->FindTask(NULL);
        const uint32 allocated_before = me->tc_SigAlloc;
        Record record;
        ProbeThread thread(record);
        const uint32 report_bit = me->tc_SigAlloc & ~allocated_before;
        ASSERT_NE(report_bit, 0u);
        ASSERT_EQ(report_bit & (report_bit - 1), 0u) << "the constructor allocated more than one bit";
        thread.entry = row.entry;
        IExec->Signal(me, report_bit);

        Task* task = thread.Create("QorThreadStray", 0, 16384);
        EXPECT_EQ(task != nullptr, row.started);
        EXPECT_TRUE(thread.entry_returned) << "Create returned while OnEntry still ran";
        thread.Destroy();
        EXPECT_EQ(record.events,
                  row.started ? (Events{"OnEntry", "Run", "CTRL-C", "OnExit"}) : (Events{"OnEntry", "OnExit"}));
        IExec->SetSignal(0, report_bit);
    }
}

TEST_F(QorThread, ProcessThatEndedByItselfIsNotSignalled)
{
    Record record;
    ProbeThread thread(record);
    thread.run_returns_at_once = true;
    Task* task = thread.Create("QorThreadEndsAlone", 0, 16384);
    ASSERT_NE(task, nullptr);

    // Nothing announces the end of a process but its leaving the system.
    {
        QOR_Timer timer;
        for (int i = 0; i < 10000 && IExec->FindTask("QorThreadEndsAlone") != NULL; ++i)
            timer.Delay(1);
    }
    ASSERT_EQ(IExec->FindTask("QorThreadEndsAlone"), nullptr);

    EXPECT_EQ(thread.GetTask(), task);
    EXPECT_EQ(thread.Create("QorThreadNotAgain", 0, 16384), task);
    thread.Destroy();
    EXPECT_EQ(thread.signal_calls, 0);
    EXPECT_EQ(thread.GetTask(), nullptr);
    EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "OnExit"}));
}

// Calls that need no particular task run from any: a Create on an object
// that has its process returns that process, from another task and from
// the process itself.
TEST_F(QorThread, CreateOnAStartedObjectReturnsItsProcessInAnyTask)
{
    Record record;
    ProbeThread thread(record);
    thread.create_in_run = true;
    Task* task = thread.Create("QorThreadStarted", 0, 16384);
    ASSERT_NE(task, nullptr);
    Task* from_intruder = nullptr;
    ASSERT_TRUE(InAnotherTask([&] { from_intruder = thread.Create("QorThreadIntruded", 0, 16384); }));
    EXPECT_EQ(from_intruder, task);
    thread.Destroy();
    EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "own task", "CTRL-C", "OnExit"}));
}

// Destroy from a task that is neither the controlling task nor the process
// stops and joins the process in every state that has one, also before
// its report (Create ended early by a CTRL-C), and leaves nothing held.
TEST_F(QorThread, DestroyFromAnotherTaskJoins)
{
    struct Row
    {
        int line;
        ProbeThread::Entry entry;
        bool early_ctrl_c; // a CTRL-C ends Create's wait before the report
        bool ended_by_itself;
        Events events;
        int signal_calls;
    };
    const Row rows[] = {
        {__LINE__, ProbeThread::Entry::Accept, false, false, {"OnEntry", "Run", "CTRL-C", "OnExit"}, 1},
        {__LINE__, ProbeThread::Entry::Accept, false, true, {"OnEntry", "Run", "OnExit"}, 0},
        {__LINE__, ProbeThread::Entry::AcceptAfterCtrlC, true, false, {"OnEntry", "Run", "CTRL-C", "OnExit"}, 1},
        {__LINE__, ProbeThread::Entry::RefuseAfterCtrlC, true, false, {"OnEntry", "OnExit"}, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Record record;
        ProbeThread thread(record);
        thread.entry = row.entry;
        thread.run_returns_at_once = row.ended_by_itself;
        thread.exit_signals_parent = row.ended_by_itself;
        hosted::DebugCapture debug;
        if (row.early_ctrl_c)
            IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
        ASSERT_NE(thread.Create("QorThreadJoined", 0, 16384), nullptr);
        IExec->SetSignal(0, SIGBREAKF_CTRL_C);
        if (row.ended_by_itself)
        {
            ASSERT_EQ(WaitUpTo(SIGBREAKF_CTRL_F, cBound), SIGBREAKF_CTRL_F); // OnExit has run
        }

        hosted::Held intruder_held{};
        ASSERT_TRUE(InAnotherTask([&] {
            thread.Destroy();
            intruder_held = hosted::HeldBy(IExec->FindTask(NULL));
        }));
        EXPECT_EQ(thread.GetTask(), nullptr);
        EXPECT_EQ(record.events, row.events);
        EXPECT_EQ(thread.signal_calls, row.signal_calls);
        EXPECT_EQ(intruder_held.signals, 0u) << "the signal bit of the wait was not freed";
        // A refusal after the early end goes to the controlling task.
        const bool refused = row.entry == ProbeThread::Entry::RefuseAfterCtrlC;
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), refused ? SIGBREAKF_CTRL_E : 0u);
        IExec->SetSignal(0, SIGBREAKF_CTRL_E);
        // The process's lines and Destroy's; Destroy ends last. After an
        // early end of Create, Destroy may begin before the process does.
        const Events lines = debug.Lines();
        ASSERT_EQ(lines.size(), 4u);
        const auto at = [&](const std::string& part) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(part) != std::string::npos)
                    return static_cast<int>(i);
            return -1;
        };
        EXPECT_GE(at(" ) - In."), 0);
        EXPECT_GT(at(" ) - Out."), at(" ) - In."));
        if (!row.early_ctrl_c)
        {
            EXPECT_LT(at(" ) - In."), at("QOR_Thread::Destroy() - Enter."));
        }
        EXPECT_GE(at("QOR_Thread::Destroy() - Enter."), 0);
        EXPECT_EQ(at("QOR_Thread::Destroy() - Out."), 3);
    }
}

// A program written for the original library: once a CTRL-C has ended
// Create's wait, it waits for the CTRL-E with which the process tells a
// refusal, and gets it; Destroy then joins the refused process. (A
// refusal that Create waits for sends none: see the tests of refusals
// and of foreign CTRL-Es.)
TEST_F(QorThread, ARefusalAfterAnEarlyCreateSignalsCtrlEToTheControllingTask)
{
    Record record;
    ProbeThread thread(record);
    thread.entry = ProbeThread::Entry::RefuseAfterCtrlF;
    IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
    ASSERT_NE(thread.Create("QorThreadRefusesLate", 0, 16384), nullptr);
    IExec->SetSignal(0, SIGBREAKF_CTRL_C);
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), 0u) << "a CTRL-E before the refusal";
    thread.Signal(SIGBREAKF_CTRL_F); // OnEntry refuses now
    EXPECT_EQ(WaitUpTo(SIGBREAKF_CTRL_E, cBound), SIGBREAKF_CTRL_E) << "no CTRL-E for the refusal";
    EXPECT_NE(thread.GetTask(), nullptr) << "told, but not joined yet";
    thread.Destroy();
    EXPECT_EQ(thread.GetTask(), nullptr);
    EXPECT_EQ(record.events, (Events{"OnEntry", "OnExit"}));
}

// After a Create that a CTRL-C ended, the process's late report raises
// nothing more in the controlling task than its CTRL-E for a refusal: no
// report bit is left for a later wait to take. Looked at before any join,
// whose own wait would hide a stray bit.
TEST_F(QorThread, ALateStartReportLeavesNoStraySignalInTheControllingTask)
{
    struct Row
    {
        int line;
        ProbeThread::Entry entry;
        uint32 told; // how the controlling task learns of the report
        Events events;
    };
    const Row rows[] = {
        {__LINE__, ProbeThread::Entry::AcceptAfterCtrlF, SIGBREAKF_CTRL_D, {"OnEntry", "Run", "CTRL-C", "OnExit"}},
        {__LINE__, ProbeThread::Entry::RefuseAfterCtrlF, SIGBREAKF_CTRL_E, {"OnEntry", "OnExit"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Task* me = IExec->FindTask(NULL);
        const uint32 allocated_before = me->tc_SigAlloc;
        Record record;
        ProbeThread thread(record);
        const uint32 report_bit = me->tc_SigAlloc & ~allocated_before;
        ASSERT_NE(report_bit, 0u);
        thread.entry = row.entry;
        thread.run_signals_parent = true;
        IExec->SetSignal(0, SIGBREAKF_CTRL_D);
        IExec->Signal(me, SIGBREAKF_CTRL_C);
        ASSERT_NE(thread.Create("QorThreadLate", 0, 16384), nullptr);
        IExec->SetSignal(0, SIGBREAKF_CTRL_C);
        thread.Signal(SIGBREAKF_CTRL_F); // OnEntry reports now
        ASSERT_EQ(WaitUpTo(row.told, cBound), row.told);
        // Nothing of the report is sent after what told it.
        EXPECT_EQ(Pending(report_bit | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E), 0u) << "a stray signal";
        thread.Destroy();
        EXPECT_EQ(Pending(report_bit | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E), 0u) << "a stray signal after the join";
        EXPECT_EQ(record.events, row.events);
        IExec->SetSignal(0, SIGBREAKF_CTRL_D);
    }
}

// Destroy from the thread's own process asks its Run to return (through
// the virtual Signal, with CTRL-C) and writes its two lines; it neither
// joins nor forgets the process, so GetTask still returns it and the
// controlling task's Destroy joins it.
TEST_F(QorThread, DestroyFromItsOwnProcessOnlyAsksRunToReturn)
{
    Record record;
    hosted::DebugCapture debug;
    std::string name;
    {
        ProbeThread thread(record);
        thread.destroy_in_run = true;
        thread.exit_signals_parent = true;
        Task* task = thread.Create("QorThreadSelf", 0, 16384);
        ASSERT_NE(task, nullptr);
        name = TraceName(task);
        ASSERT_EQ(WaitUpTo(SIGBREAKF_CTRL_F, cBound), SIGBREAKF_CTRL_F); // OnExit has run
        EXPECT_EQ(thread.GetTask(), task);
        EXPECT_EQ(thread.signal_calls, 1);
        thread.Destroy();
        EXPECT_EQ(thread.GetTask(), nullptr);
        EXPECT_EQ(thread.signal_calls, 1) << "an ended process is not signalled";
    }
    EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "still its task", "CTRL-C", "OnExit"}));
    const Events expected = {
        "QOR_Thread::ThreadEntry( " + name + " ) - In.",
        "QOR_Thread::Destroy() - Enter.",
        "QOR_Thread::Destroy() - Out.",
        "QOR_Thread::ThreadEntry( " + name + " ) - Out.",
        "QOR_Thread::Destroy() - Enter.",
        "QOR_Thread::Destroy() - Out.",
        "QOR_Thread::~QOR_Thread() - Wait Semaphore.",
        "QOR_Thread::~QOR_Thread() - Done.",
    };
    EXPECT_EQ(debug.Lines(), expected);
}

// Misuse: a call that would wait for a signal that only another task
// receives, or free what another task uses, stops the program with one
// line that names the call, the object and both tasks. A task without a
// name shows as unnamed, with its address.
class QorThreadMisuse : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stops itself from its own process and returns.
class SelfDestroyingThread : public QOR_Thread
{
protected:
    void Run() override { Destroy(); }
};

// No misuse: the program runs to its end.
TEST_F(QorThreadMisuse, AThreadThatDestroysItselfEndsWithStatus0)
{
    EXPECT_EXIT(
        {
            SelfDestroyingThread thread;
            if (thread.Create("QorThreadSelf", 0, 16384) == NULL)
                std::exit(1);
            thread.Destroy();
            std::exit(thread.GetTask() == NULL ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

#define ADDRESS     "\\(0x[0-9a-f]+\\)"
#define OBJECT      ADDRESS " "
#define BY_INTRUDER "in task \"intruder\": "
#define CONTROLLING "\"qor_thread_test\" may call it"

void IntruderWithoutName(const std::function<void()>& fn)
{
    InAnotherTask([&] {
        IExec->FindTask(NULL)->tc_Node.ln_Name = NULL;
        fn();
    });
}

TEST_F(QorThreadMisuse, CallsThatWouldHangOrFreeAnotherTasksSignalStop)
{
    struct Row
    {
        int line;
        void (*misuse)();
        const char* stop;
    };
    const Row rows[] = {
        {__LINE__,
         [] {
             Record record;
             ProbeThread thread(record);
             InAnotherTask([&] { thread.Create("QorThreadIntruded", 0, 16384); });
         },
         "QOR_Thread::Create" OBJECT BY_INTRUDER "called from another task on an object without a process; only "
         "the controlling task, which receives the start report, " CONTROLLING},
        {__LINE__,
         [] {
             Record record;
             ProbeThread thread(record);
             IntruderWithoutName([&] { thread.Create("QorThreadIntruded", 0, 16384); });
         },
         "QOR_Thread::Create" OBJECT "in task \\(unnamed, 0x[0-9a-f]+\\): called from another task"},
        {__LINE__,
         [] {
             Record record;
             auto* thread = new ProbeThread(record);
             InAnotherTask([&] { delete thread; });
         },
         "QOR_Thread::~QOR_Thread" OBJECT BY_INTRUDER "called from another task; only the controlling task, whose "
         "signal bit it frees, " CONTROLLING},
        // A thread that the system adopts takes its host name, which is
        // the program's: both tasks show with their addresses. (Under an
        // emulator the host name is the emulator's, and the two differ.)
        {__LINE__,
         [] {
             Record record;
             auto* thread = new ProbeThread(record);
             std::thread([&] { delete thread; }).join();
         },
         getenv("QOR_EMULATOR") != nullptr ? "QOR_Thread::~QOR_Thread" OBJECT "in task \"[^\"]+\": called from another task; only the "
                        "controlling task, whose signal bit it frees, " CONTROLLING
                      : "QOR_Thread::~QOR_Thread" OBJECT "in task \"qor_thread_test\" " ADDRESS ": called from another "
                        "task; only the controlling task, whose signal bit it frees, \"qor_thread_test\" " ADDRESS
                        " may call it"},
        {__LINE__,
         [] {
             Record record;
             ProbeThread thread(record);
             thread.entry = ProbeThread::Entry::AcceptAfterCtrlF;
             IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_C);
             thread.Create("QorThreadEarly", 0, 16384);
             InAnotherTask([&] {
                 while (IExec->AllocSignal(-1) != -1)
                 {}
                 thread.Destroy();
             });
         },
         "QOR_Thread::Destroy" OBJECT BY_INTRUDER "has no free signal bit to wait for the start report with; only "
         "the controlling task " CONTROLLING},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        EXPECT_DEATH(row.misuse(), row.stop);
    }
}

} // namespace
