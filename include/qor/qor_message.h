#ifndef QOR_QOR_MESSAGE_H
#define QOR_QOR_MESSAGE_H
/* Messages between tasks over Exec message ports, defined entirely here.

   QOR_Message is the platform's Message with a virtual interface; it has no
   payload. QOR_SyncMessageT<T> and QOR_AsyncMessageT<T> carry a payload T:

   - Synchronous: built by the sending task, usually as an automatic
     object, with its own reply port (whose signal bit belongs to that
     task). That one task sets the payload through GetData, sends it once
     and destroys it. Send blocks until the receiver replies (or a CTRL-F
     ends the wait early); the payload may point into the sender's memory.
     A Send or a destruction from another task would wait for a signal
     that only the building task receives, or free that task's reply
     port: either stops the program instead, naming both tasks
     (qor/qor_misuse.h); the hosted system stops it as well for a message
     sent twice and for a receiver's port freed while the message waits
     in it.
     States: built, queued, received (the sender waits), replied (queued
     at its own reply port until destroyed).
   - Asynchronous: allocated by the sender with new, holding its own copy
     of the payload and no reply port. From Send on it belongs to the
     receiver, which deletes it.

   A receiver drains its port with GetMsg, converts each Message* with
   static_cast<QOR_Message*> (the Message part is a base, not at the
   object's address), and asks IsSync: a synchronous message is read, then
   Reply'd and left alone; an asynchronous one is read, then deleted
   through the virtual destructor. Sender and receiver agree on T.

   Messages are never copied. Nothing here throws of its own or reports a
   failure; IExec and IUtility are the program's global interfaces. All of
   it is defined in this header: a program that uses only messages needs
   no library. */

#include <exec/types.h>
#include <exec/nodes.h>
#include <exec/ports.h>
#include <exec/exectags.h>
#include <dos/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>

#include <qor/qor_misuse.h>

class QOR_Message : public Message
{
public:
    /* Clears mn_Node, sets ln_Type NT_MESSAGE, mn_Length the size of the
       class and no reply port. */
    QOR_Message()
    {
        IUtility->ClearMem(&mn_Node, sizeof(Node));
        mn_Node.ln_Type = NT_MESSAGE;
        mn_Length = sizeof(QOR_Message);
        mn_ReplyPort = NULL;
    }
    virtual ~QOR_Message() {}

    /* Queues the message at port (of any task) and, when it has a reply
       port, blocks the sending task until the reply's signal or CTRL-F
       arrives. Without a reply port the message belongs to the receiver
       from the moment it is queued. A CTRL-F pending as Send begins, or
       one that ends the wait before the reply is there, is consumed; one
       that arrives with the reply (both there when the wait ends) or
       after it ended nothing and stays pending for the caller. With a
       reply port, only the task that owns that port may call it (else the
       program stops). */
    virtual void Send(MsgPort* port)
    {
        // Read before the message is queued: from then on an asynchronous
        // message may already have been deleted by its receiver.
        MsgPort* reply_port = mn_ReplyPort;
        if (reply_port == NULL)
        {
            IExec->PutMsg(port, this);
            return;
        }
        QOR_RequireOwnerTask("QOR_Message::Send", this, static_cast<const Task*>(reply_port->mp_SigTask));
        PutAndAwaitReply(port, reply_port);
    }

    /* Receiver of a synchronous message: returns it to its sender. The
       receiver does not touch it afterwards. */
    virtual void Reply() { IExec->ReplyMsg(this); }

    /* True when the message has a reply port: its sender waits for Reply. */
    bool IsSync() const { return mn_ReplyPort != NULL; }

    QOR_Message(const QOR_Message&) = delete;
    QOR_Message& operator=(const QOR_Message&) = delete;

protected:
    /* The sending task, which owns reply_port: queues the message at port
       and waits for the reply's signal or CTRL-F, as Send says. Returns
       whether the reply has arrived. */
    bool PutAndAwaitReply(MsgPort* port, MsgPort* reply_port)
    {
        const uint32 reply_bit = 1UL << reply_port->mp_SigBit;
        const bool ctrl_f_before = (IExec->SetSignal(0, 0) & SIGBREAKF_CTRL_F) != 0;
        IExec->PutMsg(port, this);
        const uint32 sigs = IExec->Wait(reply_bit | SIGBREAKF_CTRL_F);
        // A CTRL-F that came with the reply ended nothing: it goes back.
        const bool replied = (sigs & reply_bit) != 0;
        if (replied && (sigs & SIGBREAKF_CTRL_F) != 0 && !ctrl_f_before)
            IExec->SetSignal(SIGBREAKF_CTRL_F, SIGBREAKF_CTRL_F);
        return replied;
    }
};

template <typename T>
class QOR_SyncMessageT : public QOR_Message
{
public:
    /* Creates the reply port in the calling task. When it cannot be made
       the message has none: IsSync is false and Send never sends it, so
       no receiver can take it for an asynchronous message. */
    QOR_SyncMessageT() : m_Data()
    {
        mn_ReplyPort = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        if (mn_ReplyPort != NULL)
            SetState(cBuilt);
        mn_Length = sizeof(QOR_SyncMessageT<T>);
    }

    /* Sending task only (the program stops otherwise, as the reply port
       is that task's). When Send returned early on CTRL-F, first blocks
       until the late reply has arrived, so that neither the message nor
       what its payload points to goes while the receiver uses them. Then
       frees the reply port. */
    ~QOR_SyncMessageT() override
    {
        if (mn_ReplyPort == NULL)
            return;
        QOR_RequireOwnerTask("QOR_SyncMessageT::~QOR_SyncMessageT", this,
                             static_cast<const Task*>(mn_ReplyPort->mp_SigTask));
        if (State() == cSent)
            IExec->WaitPort(mn_ReplyPort);
        IExec->GetMsg(mn_ReplyPort); // the reply, if there is one
        IExec->FreeSysObject(ASOT_PORT, mn_ReplyPort);
    }

    /* As QOR_Message::Send, from the task that built the message, once.
       Returns at once without sending (and without any check) when there
       is no reply port or the message was sent before; otherwise a call
       from another task stops the program. */
    void Send(MsgPort* port) override
    {
        if (mn_ReplyPort == NULL || State() != cBuilt)
            return;
        // The reply's signal wakes only the task that built the message.
        QOR_RequireOwnerTask("QOR_SyncMessageT::Send", this, static_cast<const Task*>(mn_ReplyPort->mp_SigTask));
        SetState(cSent);
        if (PutAndAwaitReply(port, mn_ReplyPort))
            SetState(cReplied);
    }

    /* The payload: set by the sender before Send, read by the receiver. */
    T& GetData() { return m_Data; }

    QOR_SyncMessageT(const QOR_SyncMessageT&) = delete;
    QOR_SyncMessageT& operator=(const QOR_SyncMessageT&) = delete;

private:
    /* The sending state: cSent from the queuing until Send has seen the
       reply's signal, cReplied afterwards. It is kept in the priority of
       the reply port's node: the port is the message's own, nobody else
       reads its node, and so the message keeps the platform's size
       (mn_Length 28 for a pointer payload on the 32-bit platform).
       Written and read only by the sending task. */
    enum : int8
    {
        cBuilt = 0,
        cSent = 1,
        cReplied = 2
    };
    int8 State() const { return mn_ReplyPort->mp_Node.ln_Pri; }
    void SetState(int8 state) { mn_ReplyPort->mp_Node.ln_Pri = state; }

    T m_Data;
};

template <typename T>
class QOR_AsyncMessageT : public QOR_Message
{
public:
    /* Keeps its own copy of data. */
    explicit QOR_AsyncMessageT(T data) : m_Data(data) { mn_Length = sizeof(QOR_AsyncMessageT<T>); }
    ~QOR_AsyncMessageT() override {}

    /* The payload, the message's own copy. */
    T& GetData() { return m_Data; }

private:
    T m_Data;
};

#endif
