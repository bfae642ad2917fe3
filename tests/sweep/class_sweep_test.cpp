// The failure sweep at class level: a scenario that uses every class of
// the library (a QOR_Thread worker with its own port and QOR_Timer, a
// synchronous and an asynchronous message, a QOR_Exception shown with
// Warn, and, when the worker cannot start, the worker's own exception
// shown from its process) is run once per fault point: for every fault
// kind, the call at position N fails, for N = 0, 1, ... until the armed
// fault no longer fires within the run. Each run must end as designed for
// the step that failed (seen by the phase the fault fired in), never crash
// or hang, and hold nothing afterwards.

#include "fault_probe.h"
#include "timer_texts.h"

#include <qor/qor_exception.h>
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <hosted/accounting.h>
#include <hosted/faults.h>
#include <hosted/requester.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using hosted::Fault;

constexpr int cAnswer = 1;
const char* const cWorkerTitle = "Sweep worker";
const char* const cFinalTitle = "Sweep";
const char* const cFinalMessage = "Sweep done";

class SweepWorker : public QOR_Thread
{
public:
    MsgPort* Port() const { return m_Port; }
    // Read by the controlling task after Destroy (the join orders them).
    int handled_sync = 0;
    int handled_async = 0;

protected:
    bool OnEntry() override
    {
        try
        {
            sweep::SetPhase("worker port");
            m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
            if (m_Port == nullptr)
                throw QOR_Exception(__FILE__, __LINE__, 0x10000, "Cannot create message port.", nullptr);
            sweep::SetPhase("worker timer");
            m_Timer = new QOR_Timer();
            sweep::SetPhase("worker started");
            return true;
        }
        catch (QOR_Exception& e)
        {
            e.Warn(cWorkerTitle, "Quit");
        }
        return false;
    }

    void Run() override
    {
        const uint32 port_bit = 1UL << m_Port->mp_SigBit;
        for (;;)
        {
            const uint32 sigs = m_Timer->WaitWithTimeout(port_bit | SIGBREAKF_CTRL_C, 2000);
            while (Message* message = IExec->GetMsg(m_Port))
            {
                QOR_Message* m = static_cast<QOR_Message*>(message);
                if (m->IsSync())
                {
                    ++handled_sync;
                    m->Reply();
                }
                else
                {
                    ++handled_async;
                    delete m;
                }
            }
            if (sigs & SIGBREAKF_CTRL_C)
                return;
        }
    }

    void OnExit() override
    {
        if (m_Port != nullptr)
            IExec->FreeSysObject(ASOT_PORT, m_Port);
        m_Port = nullptr;
        delete m_Timer;
        m_Timer = nullptr;
    }

private:
    MsgPort* m_Port = nullptr;
    QOR_Timer* m_Timer = nullptr;
};

struct Outcome
{
    bool created = false;
    bool sync_had_port = false;
    int handled_sync = 0, handled_async = 0;
    int final_result = -1;
    std::vector<hosted::ShownRequester> shown;
    hosted::Held held_before{}, held_after{};
};

Outcome RunScenario()
{
    Outcome out;
    hosted::RequesterCapture capture(cAnswer);
    out.held_before = hosted::HeldBy();
    {
        sweep::SetPhase("thread object");
        SweepWorker worker;
        sweep::SetPhase("create");
        out.created = worker.Create("SweepWorker", 0, 16384) != nullptr;
        if (out.created)
        {
            sweep::SetPhase("sync message");
            {
                QOR_SyncMessageT<int> message;
                out.sync_had_port = message.IsSync();
                message.GetData() = 7;
                message.Send(worker.Port());
            }
            sweep::SetPhase("async message");
            QOR_Message* async = new QOR_AsyncMessageT<int>(8);
            async->Send(worker.Port());
        }
        sweep::SetPhase("destroy");
        worker.Destroy();
        out.handled_sync = worker.handled_sync;
        out.handled_async = worker.handled_async;
        sweep::SetPhase("final exception");
        QOR_Exception e(__FILE__, __LINE__, 0x10000, cFinalMessage, nullptr);
        sweep::SetPhase("final warn");
        out.final_result = e.Warn(cFinalTitle, "Done|Again");
        sweep::SetPhase("end");
    }
    out.shown = capture.Shown();
    out.held_after = hosted::HeldBy();
    return out;
}

const hosted::ShownRequester* FindTitled(const Outcome& out, const std::string& title)
{
    for (const hosted::ShownRequester& shown : out.shown)
        if (shown.title == title)
            return &shown;
    return nullptr;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The worker's start failed at a step that throws: its requester names the
// step's message, code and file.
void ExpectWorkerRequester(const Outcome& out, const std::string& message, const std::string& file)
{
    const hosted::ShownRequester* worker = FindTitled(out, cWorkerTitle);
    ASSERT_NE(worker, nullptr) << "no requester from the worker";
    EXPECT_TRUE(Has(worker->text, "Exception: " + message + "\n")) << worker->text;
    EXPECT_TRUE(Has(worker->text, "Error Code: 65536 (ERR_USER)")) << worker->text;
    EXPECT_TRUE(Has(worker->text, file)) << worker->text;
    EXPECT_EQ(worker->buttons, std::vector<std::string>{"Quit"});
}

void ExpectFinalRequester(const Outcome& out)
{
    const hosted::ShownRequester* final_shown = FindTitled(out, cFinalTitle);
    ASSERT_NE(final_shown, nullptr) << "no closing requester";
    EXPECT_EQ(out.final_result, cAnswer);
    EXPECT_TRUE(Has(final_shown->text, std::string("Exception: ") + cFinalMessage + "\n")) << final_shown->text;
    EXPECT_TRUE(Has(final_shown->text, "Error Code: 65536 (ERR_USER)")) << final_shown->text;
    EXPECT_EQ(final_shown->buttons, (std::vector<std::string>{"Done", "Again"}));
}

void ExpectRanToTheEnd(const Outcome& out, bool sync_sent)
{
    EXPECT_TRUE(out.created);
    EXPECT_EQ(out.sync_had_port, sync_sent);
    EXPECT_EQ(out.handled_sync, sync_sent ? 1 : 0);
    EXPECT_EQ(out.handled_async, 1);
}

// The run with the fault of kind at position n fired in phase: does it
// end as designed?
void CheckFaultedRun(Fault kind, unsigned n, const std::string& phase, const Outcome& out)
{
    SCOPED_TRACE(std::string(hosted::FaultName(kind)) + ":" + std::to_string(n) + " fired in phase \"" + phase + "\"");
    EXPECT_TRUE(out.held_after == out.held_before) << "something is held after the run";
    if (phase == "thread object" || phase == "create")
    {
        // The thread object lacks its semaphore or signal bit, or no
        // process could be made: Create refuses, nothing runs.
        EXPECT_FALSE(out.created);
        EXPECT_EQ(FindTitled(out, cWorkerTitle), nullptr);
        ExpectFinalRequester(out);
    }
    else if (phase == "worker port")
    {
        EXPECT_FALSE(out.created);
        ExpectWorkerRequester(out, "Cannot create message port.", "class_sweep_test.cpp");
        ExpectFinalRequester(out);
    }
    else if (phase == "worker timer")
    {
        EXPECT_FALSE(out.created);
        const std::string text = sweep::TimerText(kind);
        EXPECT_FALSE(text.empty()) << "this kind cannot fail the timer";
        ExpectWorkerRequester(out, text, "qor_timer");
        ExpectFinalRequester(out);
    }
    else if (phase == "sync message")
    {
        // No reply port: the message is never sent, nothing waits.
        ExpectRanToTheEnd(out, false);
        ExpectFinalRequester(out);
    }
    else if (phase == "final exception" || phase == "final warn")
    {
        // The closing exception lacks a library, an interface or a copy:
        // it shows a requester with what it has, or none and 0.
        ExpectRanToTheEnd(out, true);
        const hosted::ShownRequester* final_shown = FindTitled(out, cFinalTitle);
        if (final_shown == nullptr)
            final_shown = FindTitled(out, "System Request"); // the title's copy failed: the system's own title
        if (final_shown == nullptr)
        {
            EXPECT_EQ(out.final_result, 0);
            EXPECT_TRUE(out.shown.empty());
        }
        else
        {
            EXPECT_EQ(out.final_result, cAnswer);
            EXPECT_TRUE(Has(final_shown->text, "Error Code: 65536 (ERR_USER)")) << final_shown->text;
        }
    }
    else
    {
        ADD_FAILURE() << "a fault fired in a step that the sweep does not expect to acquire anything";
    }
}

class ClassSweep : public ::testing::TestWithParam<Fault>
{};

TEST_P(ClassSweep, EveryFaultPointEndsAsDesigned)
{
    const Fault kind = GetParam();
    hosted::ClearFaults();
    sweep::ResetProbe();
    const Outcome baseline = RunScenario();
    ExpectRanToTheEnd(baseline, true);
    ExpectFinalRequester(baseline);
    ASSERT_EQ(baseline.shown.size(), 1u);
    const unsigned calls = sweep::Calls(kind);

    std::map<std::string, unsigned> phases;
    unsigned n = 0;
    for (;; ++n)
    {
        ASSERT_LT(n, 200u) << "the fault still fires after 200 positions";
        sweep::ResetProbe();
        hosted::FailNext(kind, n);
        const Outcome out = RunScenario();
        const bool fired = sweep::Fired(kind);
        hosted::ClearFaults();
        if (!fired)
        {
            // The run made fewer calls than n + 1: the sweep of this kind is
            // complete, and this run was an unfaulted one.
            ExpectRanToTheEnd(out, true);
            ExpectFinalRequester(out);
            EXPECT_TRUE(out.held_after == out.held_before);
            break;
        }
        const std::string phase = sweep::FiredPhase(kind);
        ++phases[phase];
        CheckFaultedRun(kind, n, phase, out);
    }
    EXPECT_EQ(n, calls) << "positions that fired differ from the calls of an unfaulted run";
    std::string where;
    for (const auto& [phase, count] : phases)
        where += " " + phase + "=" + std::to_string(count);
    std::printf("sweep: %s: %u fault points tried, all ended as designed;%s\n", hosted::FaultName(kind), n,
                where.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClassSweep, ::testing::ValuesIn(sweep::cAllFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(hosted::FaultName(info.param));
                         });

} // namespace
