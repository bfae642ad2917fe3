// The message classes from <qor/qor_message.h> alone: this program is
// built as C++17 with the hosted system but without libqor++.a, so it
// links only while every part of the messages, their misuse stop
// included, is defined in the headers. A receiver process made with the
// platform's own call takes both kinds of message and replies.
#include <qor/qor_message.h>

#include <devices/timer.h>
#include <dos/dostags.h>
#include <exec/io.h>
#include <proto/dos.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using SyncMessage = QOR_SyncMessageT<const std::string*>;
using AsyncMessage = QOR_AsyncMessageT<std::string>;

// The receiver's port and what it read, written by the receiver before it
// signals the main task (port: CTRL-E) or ends (texts: CTRL-F).
struct Exchange
{
    Task* main = NULL;
    MsgPort* port = NULL;
    std::vector<std::string> texts;
};
Exchange g_exchange;

// Waits for one of mask, at most ms milliseconds, on a timer.device
// request of its own; returns what of mask arrived.
uint32 WaitUpTo(uint32 mask, uint32 ms)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    if (port == NULL)
        return 0;
    auto* request = static_cast<timerequest*>(IExec->AllocSysObjectTags(
        ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, static_cast<uint32>(sizeof(timerequest)), TAG_DONE));
    uint32 got = 0;
    if (request != NULL && IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &request->tr_node, 0) == 0)
    {
        request->tr_node.io_Command = TR_ADDREQUEST;
        request->tr_time.tv_sec = ms / 1000;
        request->tr_time.tv_usec = (ms % 1000) * 1000;
        IExec->SendIO(&request->tr_node);
        got = IExec->Wait(mask | (1UL << port->mp_SigBit)) & mask;
        if (IExec->CheckIO(&request->tr_node) == NULL)
            IExec->AbortIO(&request->tr_node);
        IExec->WaitIO(&request->tr_node);
        IExec->CloseDevice(&request->tr_node);
    }
    if (request != NULL)
        IExec->FreeSysObject(ASOT_IOREQUEST, request);
    IExec->FreeSysObject(ASOT_PORT, port);
    return got;
}

// Serves its port until an asynchronous message with the text "end".
void Receive()
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    g_exchange.port = port;
    IExec->Signal(g_exchange.main, SIGBREAKF_CTRL_E);
    bool done = port == NULL;
    while (!done)
    {
        IExec->WaitPort(port);
        while (Message* received = IExec->GetMsg(port))
        {
            QOR_Message* message = static_cast<QOR_Message*>(received);
            if (message->IsSync())
            {
                g_exchange.texts.push_back("sync " + *static_cast<SyncMessage*>(message)->GetData());
                message->Reply();
                continue;
            }
            const std::string text = static_cast<AsyncMessage*>(message)->GetData();
            g_exchange.texts.push_back("async " + text);
            delete message;
            done = done || text == "end";
        }
    }
    if (port != NULL)
        IExec->FreeSysObject(ASOT_PORT, port);
    IExec->Signal(g_exchange.main, SIGBREAKF_CTRL_F);
}

TEST(QorMessageHeaderOnly, BothKindsReachAReceiverAndTheSyncOneIsReplied)
{
    g_exchange.main = IExec->FindTask(NULL);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "receiver", NP_Entry, &Receive, NP_Child, TRUE, TAG_DONE), nullptr);
    ASSERT_EQ(WaitUpTo(SIGBREAKF_CTRL_E, 10000), SIGBREAKF_CTRL_E);
    ASSERT_NE(g_exchange.port, nullptr);

    (new AsyncMessage("first"))->Send(g_exchange.port);
    const std::string text = "second";
    {
        SyncMessage sync;
        sync.GetData() = &text;
        sync.Send(g_exchange.port);
        EXPECT_EQ(sync.mn_Node.ln_Type, NT_REPLYMSG) << "Send returned before the reply";
    }
    (new AsyncMessage("end"))->Send(g_exchange.port);
    ASSERT_EQ(WaitUpTo(SIGBREAKF_CTRL_F, 10000), SIGBREAKF_CTRL_F);
    EXPECT_EQ(g_exchange.texts, (std::vector<std::string>{"async first", "sync second", "async end"}));
}

// The misuse stop is inline too: a synchronous message destroyed by
// another task (here the receiver, deleting it as if it were
// asynchronous) stops the program with its line.
TEST(QorMessageHeaderOnly, DestroyingASyncMessageInAnotherTaskStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            g_exchange.main = IExec->FindTask(NULL);
            MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
            g_exchange.port = port;
            SyncMessage* sync = new SyncMessage;
            IExec->PutMsg(port, sync);
            IDOS->CreateNewProcTags(
                NP_Name, "deleter", NP_Child, TRUE, NP_Entry,
                +[] { delete static_cast<QOR_Message*>(IExec->GetMsg(g_exchange.port)); }, TAG_DONE);
            WaitUpTo(SIGBREAKF_CTRL_E, 10000); // the deleter stops the program first
        },
        "QOR_SyncMessageT::~QOR_SyncMessageT\\(0x[0-9a-f]+\\) in task \"deleter\": called from another task; only "
        "the task that built it, \"qor_message_header_only_test\" may call it");
}

} // namespace
