// The switch points that the documentation lists (docs/settings.md, each
// call with what it makes) are those a run makes: small programs whose
// switch points are counted from that list, by hand, against the count of
// the scheduler (RunResult::steps, every task's switch points up to the
// body's return; a process's end is none of them), under systematic's
// default schedule. The calls that block and wake are the ones to watch: a
// WaitPort that waits makes its Wait's as well, a blocked ObtainSemaphore
// makes its own once woken.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace {

namespace ht = hosted::testing;

MsgPort* g_port = nullptr;
SignalSemaphore* g_lock = nullptr;
Task* g_main = nullptr;
Message g_message{};

void Setup()
{
    g_main = IExec->FindTask(nullptr);
    g_port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(g_port, nullptr);
    ASSERT_NE(g_lock, nullptr);
}

void Teardown()
{
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
    IExec->FreeSysObject(ASOT_PORT, g_port);
}

void Child(void (*entry)())
{
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "child", NP_Entry, entry, NP_Child, TRUE, TAG_DONE), nullptr);
}

// PutMsg 1, WaitPort 1 (the message is there), GetMsg 1.
void WaitPortFindsItsMessage()
{
    Setup();
    IExec->PutMsg(g_port, &g_message);
    IExec->WaitPort(g_port);
    EXPECT_EQ(IExec->GetMsg(g_port), &g_message);
    Teardown();
}

void Sender()
{
    IExec->PutMsg(g_port, &g_message);
}

// CreateNewProcTags 1; WaitPort's start 1, and it waits: the child's
// PutMsg 1, the child ends, WaitPort's Wait 1; GetMsg 1.
void WaitPortWaits()
{
    Setup();
    Child(Sender);
    IExec->WaitPort(g_port);
    EXPECT_EQ(IExec->GetMsg(g_port), &g_message);
    Teardown();
}

// ObtainSemaphore 1, ReleaseSemaphore 1.
void ObtainSemaphoreFree()
{
    Setup();
    IExec->ObtainSemaphore(g_lock);
    IExec->ReleaseSemaphore(g_lock);
    Teardown();
}

void Contender()
{
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
    IExec->ObtainSemaphore(g_lock);
    IExec->ReleaseSemaphore(g_lock);
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

// main: ObtainSemaphore 1, CreateNewProcTags 1, Wait for CTRL-F (blocks);
// the child: Signal 1, ObtainSemaphore blocks; main: Wait's end 1,
// ReleaseSemaphore 1, Wait for CTRL-E (blocks); the child: its
// ObtainSemaphore's end, woken as the owner, 1, ReleaseSemaphore 1,
// Signal 1, its end; main: Wait's end 1.
void ObtainSemaphoreWaits()
{
    Setup();
    IExec->ObtainSemaphore(g_lock);
    Child(Contender);
    IExec->Wait(SIGBREAKF_CTRL_F);
    IExec->ReleaseSemaphore(g_lock);
    IExec->Wait(SIGBREAKF_CTRL_E);
    Teardown();
}

struct CountRow
{
    const char* name;
    void (*body)();
    uint64_t switch_points;
};

const CountRow kRows[] = {
    {"WaitPortFindsItsMessage", WaitPortFindsItsMessage, 3},
    {"WaitPortWaits", WaitPortWaits, 5},
    {"ObtainSemaphoreFree", ObtainSemaphoreFree, 2},
    {"ObtainSemaphoreWaits", ObtainSemaphoreWaits, 9},
};

class SwitchCount : public ::testing::TestWithParam<CountRow>
{};

TEST_P(SwitchCount, IsTheDocumentedOnes)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const hosted::RunResult run = ht::RunTestUnder({hosted::Mode::Systematic, 0, true}, GetParam().body);
    ASSERT_TRUE(ht::Passed(run));
    EXPECT_EQ(run.steps, GetParam().switch_points);
}

INSTANTIATE_TEST_SUITE_P(Calls, SwitchCount, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CountRow>& info) { return info.param.name; });

} // namespace
