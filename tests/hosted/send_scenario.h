#ifndef QOR_TESTS_SEND_SCENARIO_H
#define QOR_TESTS_SEND_SCENARIO_H
/* The scenario of an asynchronous send whose first, faulty order reads the
   message after its receiver freed it: a receiver process that deletes each
   message as it comes, and a main task that sends it kMessages messages of
   a class M. The exploration tests and the trace's test of a freed message
   run it. */

#include <qor/qor_message.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

namespace send_scenario {

inline constexpr int kMessages = 4;

using Payload = QOR_AsyncMessageT<int>;

// Send in its first order: once PutMsg has queued an asynchronous message
// it belongs to the receiver, which may delete it before the sender reads
// mn_ReplyPort.
class FirstOrderMessage : public Payload
{
public:
    explicit FirstOrderMessage(int data) : Payload(data) {}
    void Send(MsgPort* port) override
    {
        IExec->PutMsg(port, this);
        if (mn_ReplyPort != NULL)
            IExec->Wait((1UL << mn_ReplyPort->mp_SigBit) | SIGBREAKF_CTRL_F);
    }
};

// The receiver's port, made by the receiver, and the main task, which
// sends; set before the receiver reports.
struct Exchange
{
    Task* sender = nullptr;
    MsgPort* port = nullptr;
};
inline Exchange g_exchange;

// The receiver: makes its port, reports it with CTRL-E, then takes
// kMessages messages and deletes each as it comes.
inline void Receive()
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    g_exchange.port = port;
    IExec->Signal(g_exchange.sender, SIGBREAKF_CTRL_E);
    for (int taken = 0; taken < kMessages;)
    {
        IExec->WaitPort(port);
        while (Message* message = IExec->GetMsg(port))
        {
            delete static_cast<Payload*>(static_cast<QOR_Message*>(message));
            ++taken;
        }
    }
    IExec->FreeSysObject(ASOT_PORT, port);
}

// The main task starts the receiver and sends it kMessages asynchronous
// messages of class M, poisoned as the receiver deletes them; the
// stand-in waits for the receiver at the end.
template <class M>
void SendAndForget()
{
    g_exchange.sender = IExec->FindTask(nullptr);
    Process* receiver = IDOS->CreateNewProcTags(NP_Name, "receiver", NP_Entry, &Receive, NP_Child, TRUE, TAG_DONE);
    ASSERT_NE(receiver, nullptr);
    IExec->Wait(SIGBREAKF_CTRL_E);
    ASSERT_NE(g_exchange.port, nullptr);
    for (int i = 0; i < kMessages; ++i)
    {
        QOR_Message* message = new exploration::Poisoned<M>(i);
        message->Send(g_exchange.port);
    }
}

} // namespace send_scenario

#endif
