/* The platform's twins of the qor++ operations; see platform_twins.h. */

#include "platform_twins.h"

#include <dos/dos.h>
#include <dos/dosextens.h>
#include <dos/dostags.h>
#include <exec/exectags.h>
#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>

namespace qor_bench {

// Runs a child process whose start and end its parent can wait for, and a message server on top of
// it. Start sleeps until Entry signals that Enter has decided; Stop joins through a semaphore that
// Entry keeps until its last step. The server makes, drains and frees its port in the child,
// through Enter, Serve and Leave.
void BuildHandMsg(HandMsg& msg, Payload value, MsgPort* reply_port)
{
    IUtility->ClearMem(&msg.msg.mn_Node, sizeof(Node));
    msg.msg.mn_Node.ln_Type = NT_MESSAGE;
    msg.msg.mn_ReplyPort = reply_port;
    msg.msg.mn_Length = sizeof(HandMsg);
    msg.value = value;
}

HandProcess::HandProcess()
    : m_Parent(IExec->FindTask(nullptr)),
      m_Join(static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr))),
      m_StartBit(IExec->AllocSignal(-1))
{}

// FreeSignal acts on the calling task, so the task that built the object must also destroy it.
HandProcess::~HandProcess()
{
    if (m_Join != nullptr)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_Join);
    IExec->FreeSignal(m_StartBit);
}

bool HandProcess::Start(const char* name)
{
    const uint32 start_mask = 1UL << m_StartBit;
    Process* process = IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &HandProcess::Entry, NP_StackSize, kStack,
                                               NP_Child, TRUE, NP_UserData, this, TAG_DONE);
    if (process == nullptr)
        return false;
    m_Child = &process->pr_Task;
    IExec->Wait(start_mask);
    if (m_Accepted)
        return true;
    Stop(); // the refusing child ends by itself
    return false;
}

void HandProcess::Stop()
{
    IExec->Signal(m_Child, SIGBREAKF_CTRL_C);
    IExec->ObtainSemaphore(m_Join);
    IExec->ReleaseSemaphore(m_Join);
    m_Child = nullptr;
}

void HandProcess::Serve()
{
    IExec->Wait(SIGBREAKF_CTRL_C);
}

void HandProcess::Entry()
{
    auto* self = static_cast<HandProcess*>(IExec->FindTask(nullptr)->tc_UserData);
    // Taken before the start report, so that a Stop after Start cannot get the semaphore until
    // this child releases it.
    IExec->ObtainSemaphore(self->m_Join);
    self->m_Accepted = self->Enter();
    // Sent after m_Accepted is stored, because Start reads it on waking.
    IExec->Signal(self->m_Parent, 1UL << self->m_StartBit);
    if (self->m_Accepted)
        self->Serve();
    self->Leave();
    IExec->ReleaseSemaphore(self->m_Join); // the last use of the object
}

bool HandServer::Enter()
{
    m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    m_Sum = 0;
    return m_Port != nullptr;
}

void HandServer::ServeMessages()
{
    // One port signal can stand for several messages, so each wake empties the port.
    while (Message* m = IExec->GetMsg(m_Port))
    {
        if (m->mn_ReplyPort != nullptr)
            IExec->ReplyMsg(m);
        else
        {
            HandMsg* msg = reinterpret_cast<HandMsg*>(m);
            m_Sum += msg->value;
            delete msg;
        }
    }
}

void HandServer::Serve()
{
    const uint32 port_mask = 1UL << m_Port->mp_SigBit;
    for (;;)
    {
        const uint32 received = IExec->Wait(port_mask | SIGBREAKF_CTRL_C);
        // Comes before the CTRL-C test, so messages that arrived along with the break are still
        // handled.
        ServeMessages();
        if (received & SIGBREAKF_CTRL_C)
            return;
    }
}

void HandServer::Leave()
{
    if (m_Port == nullptr)
        return;
    // Handles messages that came in after Serve's last pass, before their port is freed.
    ServeMessages();
    IExec->FreeSysObject(ASOT_PORT, m_Port);
    m_Port = nullptr;
}

} // namespace qor_bench
