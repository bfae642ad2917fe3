// Misuse stops the program with a message naming the call, the object and
// the task.
#include <dos/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>
#include <devices/timer.h>

#include <gtest/gtest.h>

#include "intruder.h"

#include <thread>

namespace {

// Each test hands EXPECT_DEATH a block that misuses an exec or utility call and a regular
// expression for the message the dying process must print. The block runs in a child process, so a
// stop ends the child and the test goes on to its next case. The patterns name the call, mostly
// its argument as a hexadecimal address, the calling task and the reason. Where the fault depends
// on which task calls, a second thread or FromIntruder makes one side of the exchange and the
// test's own task the other.
class Misuse : public ::testing::Test
{
protected:
    // The threadsafe style starts the test program afresh for the child and runs this test up to
    // the death statement, instead of going on from a bare fork. That matters here because several
    // blocks start threads. Googletest restores its flags after each test, so the style is set
    // before every one.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The task of a death test's child is the runner's main process.
#define IN_TASK "in task \"hosted_misuse_test\": "

TEST_F(Misuse, FreeingASignalThatIsNotAllocated)
{
    // The parentheses of the message are escaped because the pattern is a regular expression;
    // unescaped they would form a group and match no bracket.
    EXPECT_DEATH(IExec->FreeSignal(20),
                 "FreeSignal\\(0x[0-9a-f]+\\) " IN_TASK "signal 20 is not allocated in this task");
    EXPECT_DEATH(IExec->FreeSignal(5), "FreeSignal\\(.*\\) " IN_TASK "signal 5 belongs to the system");
    EXPECT_DEATH(IExec->FreeSignal(40), "FreeSignal\\(.*\\) " IN_TASK "signal 40 is not a signal number");
}

TEST_F(Misuse, FreeingAnotherTasksSignal)
{
    // The join comes before FreeSignal, so `theirs` already holds the number the other thread was
    // given. That number is picked by AllocSignal(-1), hence the [0-9]+ in the pattern.
    EXPECT_DEATH(
        {
            int8 theirs = -1;
            std::thread([&] { theirs = IExec->AllocSignal(-1); }).join();
            IExec->FreeSignal(theirs);
        },
        "FreeSignal\\(.*\\) " IN_TASK "signal [0-9]+ is not allocated in this task");
}

TEST_F(Misuse, FreeingTwiceOrAsTheWrongType)
{
    EXPECT_DEATH(
        {
            void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
            IExec->FreeSysObject(ASOT_PORT, port);
            IExec->FreeSysObject(ASOT_PORT, port);
        },
        "FreeSysObject\\(0x[0-9a-f]+\\) " IN_TASK "message port freed twice");
    EXPECT_DEATH(
        {
            void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
            IExec->FreeSysObject(ASOT_SEMAPHORE, port);
        },
        "FreeSysObject\\(.*\\) " IN_TASK "freed as a semaphore, but it is a message port");
    // The string is made by utility but released through exec's FreeVec, so the second FreeVec
    // must still recognise the address as a formatted string.
    EXPECT_DEATH(
        {
            STRPTR s = IUtility->ASPrintf("x");
            IExec->FreeVec(s);
            IExec->FreeVec(s);
        },
        "FreeVec\\(.*\\) " IN_TASK "formatted string freed twice");
    int local = 0;
    EXPECT_DEATH(IExec->FreeVec(&local), "FreeVec\\(.*\\) " IN_TASK "not a formatted string made by the system");
}

TEST_F(Misuse, ReleasingASemaphoreOneDoesNotOwn)
{
    EXPECT_DEATH(
        {
            auto* s = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
            IExec->ReleaseSemaphore(s);
        },
        "ReleaseSemaphore\\(.*\\) " IN_TASK "the semaphore is not owned by anyone");
    // The thread obtains the semaphore and ends without releasing it, so ownership outlives the
    // thread. The join makes sure the semaphore is taken before the release is tried.
    EXPECT_DEATH(
        {
            auto* s = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
            std::thread([s] { IExec->ObtainSemaphore(s); }).join();
            IExec->ReleaseSemaphore(s);
        },
        "ReleaseSemaphore\\(.*\\) " IN_TASK "the semaphore is owned by task \".*\", not by this task");
}

TEST_F(Misuse, FreeingAPortOfAnotherTask)
{
    // The stop happens in the second thread, so the calling task's name is left open and IN_TASK
    // is not used; the runner's task appears as the port's owner instead.
    EXPECT_DEATH(
        {
            void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
            std::thread([port] { IExec->FreeSysObject(ASOT_PORT, port); }).join();
        },
        "FreeSysObject\\(.*\\) in task \".*\": the port signals task \"hosted_misuse_test\"; only that task may "
        "free it");
}

TEST_F(Misuse, ClosingMoreThanOpenedAndWaitingForNothing)
{
    // The first CloseLibrary balances the one open; the second goes past it and is the call that
    // stops.
    EXPECT_DEATH(
        {
            Library* lib = IExec->OpenLibrary("utility.library", 50);
            IExec->CloseLibrary(lib);
            IExec->CloseLibrary(lib);
        },
        "CloseLibrary\\(.*\\) " IN_TASK "utility.library is closed more often than it was opened");
    EXPECT_DEATH(IExec->Wait(0), "Wait\\(.*\\) " IN_TASK "an empty signal mask would wait forever");
    Message m{};
    EXPECT_DEATH(IExec->PutMsg(nullptr, &m), "PutMsg\\(.*\\) " IN_TASK "no port");
}

using qor_test::FromIntruder;

// The port signals the task that calls this, so the place of the call decides the owner: in a
// test's block it is the runner's task, inside FromIntruder the intruder.
MsgPort* NewPort()
{
    return static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
}

#define IN_INTRUDER "in task \"intruder\": "

TEST_F(Misuse, WaitingOnAnotherTasksPort)
{
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            FromIntruder([port] { IExec->WaitPort(port); });
        },
        "WaitPort\\(0x[0-9a-f]+\\) " IN_INTRUDER "the port signals task \"hosted_misuse_test\"; only that task can "
        "wait on it");
    // A timer's wait, a synchronous send's reply wait and the like end in a
    // Wait for the signal of a port of the task that built the object.
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            FromIntruder([port] { IExec->Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C); });
        },
        "Wait\\(0x[0-9a-f]+\\) " IN_INTRUDER "signal [0-9]+ is not allocated in this task: it is the signal of this "
        "port of task \"hosted_misuse_test\", which wakes only that task");
    EXPECT_DEATH(IExec->Wait(1u << 20), "Wait\\(.*\\) " IN_TASK "signal 20 is not allocated in this task");
}

TEST_F(Misuse, QueuingAMessageThatIsStillQueued)
{
    // The message is static so that it keeps its storage while it is linked into the port's list.
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            static Message m{};
            IExec->PutMsg(port, &m);
            IExec->PutMsg(port, &m);
        },
        "PutMsg\\(0x[0-9a-f]+\\) " IN_TASK "the message is already queued at a port \\(sent twice, or replied "
        "before it was taken off\\); the port it was given to signals task \"hosted_misuse_test\"");
    // Nothing takes the message off `port` before ReplyMsg, so replying would link the same node
    // into a second list.
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            MsgPort* reply = NewPort();
            static Message m{};
            m.mn_ReplyPort = reply;
            IExec->PutMsg(port, &m);
            IExec->ReplyMsg(&m);
        },
        "ReplyMsg\\(0x[0-9a-f]+\\) " IN_TASK "the message is already queued at a port");
}

TEST_F(Misuse, FreeingAPortWhileASenderWaitsForItsMessage)
{
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            static Message m{};
            FromIntruder([port] {
                // The reply port is made inside the intruder, which is how the message comes to
                // name that task as the waiting sender. Being static, `m` is used here without a
                // capture.
                m.mn_ReplyPort = NewPort();
                IExec->PutMsg(port, &m);
            });
            IExec->FreeSysObject(ASOT_PORT, port);
        },
        "FreeSysObject\\(0x[0-9a-f]+\\) " IN_TASK "the port still holds message 0x[0-9a-f]+, whose sender, task "
        "\"intruder\", waits for its reply");
}

// A request freed while its reply waits at its port, which is freed
// next (the port's free would walk a freed block): the request's free
// stops, naming it, before anything is freed.
TEST_F(Misuse, FreeingAnIORequestWhoseReplyIsStillQueued)
{
    EXPECT_DEATH(
        {
            MsgPort* port = NewPort();
            auto* request = static_cast<timerequest*>(IExec->AllocSysObjectTags(
                ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, sizeof(timerequest), TAG_DONE));
            IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &request->tr_node, 0);
            request->tr_node.io_Command = TR_GETSYSTIME;
            IExec->SendIO(&request->tr_node); // done at once: its reply is queued
            IExec->CloseDevice(&request->tr_node);
            IExec->FreeSysObject(ASOT_IOREQUEST, request);
            IExec->FreeSysObject(ASOT_PORT, port);
        },
        "FreeSysObject\\(0x[0-9a-f]+\\) " IN_TASK "the IO request's reply is still queued at its reply port");
}

} // namespace
