// QOR_Thread: start-up handshake, refusal, stop and join, re-Create, and
// the signals that reach the controlling task during Create.
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <hosted/accounting.h>
#include <hosted/debug.h>
#include <hosted/faults.h>

#include <gtest/gtest.h>

#include "intruder.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    };

    explicit ProbeThread(Record& record) : m_Record(record) {}
    ~ProbeThread() override {}

    Entry entry = Entry::Accept;
    bool run_returns_at_once = false;
    bool exit_signals_parent = false; // CTRL-F to the controlling task, last of OnExit
    int signal_calls = 0;             // controlling task only

    void Signal(uint32 sig) override
    {
        ++signal_calls;
        QOR_Thread::Signal(sig);
    }

protected:
    bool OnEntry() override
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
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_E);
            return true;
        }
        return false;
    }

    void Run() override
    {
        m_Record.events.push_back("Run");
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
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, ProbeThread::Entry::AcceptAfterCtrlF, { "OnEntry", "Run", "CTRL-C", "OnExit" } },
        // A refusal after Create has returned is no CTRL-E of the caller's.
        { __LINE__, ProbeThread::Entry::RefuseAfterCtrlF, { "OnEntry", "OnExit" } },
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
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), 0u);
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
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, true, ProbeThread::Entry::Accept },
        { __LINE__, false, ProbeThread::Entry::AcceptAfterCtrlEToParent },
        // clang-format on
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
        ASSERT_NE(task, nullptr) << "a foreign CTRL-E is no refusal";
        EXPECT_EQ(thread.GetTask(), task);
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E) << "the foreign CTRL-E was lost";
        IExec->SetSignal(0, SIGBREAKF_CTRL_E);

        thread.Destroy();
        EXPECT_EQ(record.events, (Events{"OnEntry", "Run", "CTRL-C", "OnExit"}));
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

// Misuse from the wrong task stops the program with a message that names
// the call, the object and both tasks.
class QorThreadMisuse : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Stops itself from its own process.
class SelfDestroyingThread : public QOR_Thread
{
protected:
    void Run() override { Destroy(); }
};

using qor_test::FromIntruder;

TEST_F(QorThreadMisuse, DestroyFromTheThreadsOwnProcess)
{
    EXPECT_DEATH(
        {
            SelfDestroyingThread thread;
            thread.Create("QorThreadSelf", 0, 16384);
            WaitUpTo(SIGBREAKF_CTRL_F, cBound);
        },
        "QOR_Thread::Destroy\\(0x[0-9a-f]+\\) in task \"QorThreadSelf\": called from the thread's own process; "
        "only its controlling task \"qor_thread_test\" may call it");
}

TEST_F(QorThreadMisuse, CreateOrDestroyFromAnotherTask)
{
    EXPECT_DEATH(
        {
            Record record;
            ProbeThread thread(record);
            FromIntruder([&] { thread.Create("QorThreadIntruded", 0, 16384); });
        },
        "QOR_Thread::Create\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the controlling "
        "task \"qor_thread_test\" may call it");
    EXPECT_DEATH(
        {
            Record record;
            ProbeThread thread(record);
            thread.Create("QorThreadIntruded", 0, 16384);
            FromIntruder([&] { thread.Destroy(); });
        },
        "QOR_Thread::Destroy\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the "
        "controlling task \"qor_thread_test\" may call it");
}

} // namespace
