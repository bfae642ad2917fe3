/* test: the example program of libqor++.

   main starts one worker, MyThread, as the process "QOR_ExampleThread" and
   then serves the break keys of the console it was started from:

     CTRL-E  main sends the worker the message "BounceBack!" through a
             MyHook: synchronously (main waits while the worker holds the
             message for 2000 ms), or asynchronously right after a CTRL-F.
     CTRL-F  main asks the worker for a CTRL-E; the CTRL-E that comes back
             sends its message asynchronously.
     CTRL-D  printed; the worker sends one after every 5000 ms without a
             signal of its own.
     CTRL-C  main throws "Application Exiting!", shows it in a requester,
             then stops the worker and returns 0.

   Two tasks share standard output: main's process and the worker's. Every
   line is composed first and written by one insertion followed by a flush
   (PrintLine), so the lines of the two tasks never mix. */

#include <dos/dos.h>
#include <exec/exectags.h>
#include <exec/ports.h>
#include <exec/types.h>
#include <proto/exec.h>
#include <proto/utility.h>

#include <qor/qor_exception.h>
#include <qor/qor_hook.h>
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <iostream>
#include <string>

namespace {

/* The file name that every exception of this program carries. */
const char* const cSourceFile = "examples/test";

/* The code of every error this program raises: outside the library's table,
   so the exception reports it as "ERR_USER" with its own message. */
const int cUserError = 0x10000;

/* Writes text and a newline to standard output as one insertion, then
   flushes. Callable from any task: the insertion of a whole string is one
   write of the synchronised stream, so a line is never cut by a line of
   the other task. */
void PrintLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::cout << line << std::flush;
}

} // namespace

/* The payload of the example's messages: a text. The synchronous message
   carries a pointer to the sender's MyMessage, the asynchronous one a copy. */
class MyMessage
{
public:
    explicit MyMessage(const char* text)
        : m_Text(text)
    {
    }

    /* Builds the text afresh from the source's characters, so the copy
       shares no string storage with its source (the asynchronous message
       is built with this and read in another task). */
    MyMessage(const MyMessage& other)
        : m_Text(other.m_Text.data(), other.m_Text.size())
    {
    }

    MyMessage& operator=(const MyMessage&) = delete;

    std::string m_Text;
};

/* The worker. Constructed, created, destroyed and deleted by main's
   process; OnEntry, Run and OnExit run in the worker's own process, which
   owns the port and the timer (their signal bits must wake the worker). */
class MyThread : public QOR_Thread
{
public:
    MyThread()
        : QOR_Thread(), m_Port(NULL), m_Timer(NULL)
    {
    }

    /* Frees nothing: OnExit has released port and timer in the worker. */
    ~MyThread() override {}

    MyThread(const MyThread&) = delete;
    MyThread& operator=(const MyThread&) = delete;

    /* Sends message to the worker's port; called by any task but the
       worker, between a successful Create and Destroy. Synchronous: blocks
       until the worker has replied (at least its 2000 ms). Asynchronous:
       returns at once; the worker deletes the copy it receives. Without a
       port nothing is sent. */
    void SendMessage(const MyMessage* message, bool sync);

protected:
    bool OnEntry() override;
    void OnExit() override;
    void Run() override;

private:
    void ServePort();

    MsgPort*   m_Port;  /* written by OnEntry and OnExit, in the worker */
    QOR_Timer* m_Timer; /* likewise; owned */
};

bool MyThread::OnEntry()
{
    bool result = false;
    try
    {
        /* Created here, in the worker's process, so that the port's signal
           bit belongs to the worker. */
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        if (m_Port == NULL)
            throw QOR_Exception(cSourceFile, __LINE__, cUserError, "Cannot create message port.", NULL);

        m_Timer = new QOR_Timer();
        if (m_Timer == NULL)
            throw QOR_Exception(cSourceFile, __LINE__, cUserError, "Bug! No QOR_Timer!", NULL);

        result = true;
        PrintLine("MyThread::OnEntry");
    }
    catch (QOR_Exception& e)
    {
        e.Warn("QOR Error", "Quit");
        result = false;
    }
    catch (...)
    {
        result = false;
    }
    return result;
}

void MyThread::Run()
{
    for (;;)
    {
        const uint32 portmask = 1UL << m_Port->mp_SigBit;
        const uint32 sigs =
            m_Timer->WaitWithTimeout(portmask | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E, 5000);

        /* Signals that arrive together are all acted on, in this order:
           CTRL-E, the port, CTRL-C. A CTRL-C is never lost (Destroy waits
           for Run to end), no queued message is left behind, and the
           timer's wait has cleared every bit it returned. */
        bool awaited = false;
        if (sigs & SIGBREAKF_CTRL_E)
        {
            awaited = true;
            PrintLine("MyThread reveived a CTRL-E signal.");
            if (m_Parent != NULL)
                IExec->Signal(m_Parent, SIGBREAKF_CTRL_E);
        }
        if (sigs & portmask)
        {
            awaited = true;
            PrintLine("MyThread reveived a message signal.");
            ServePort();
        }
        if (sigs & SIGBREAKF_CTRL_C)
        {
            PrintLine("MyThread reveived a CTRL-C signal.");
            return;
        }

        /* None of the awaited signals came: the timeout passed, or a CTRL-D
           ended the wait. Tell the creator. */
        if (!awaited && m_Parent != NULL)
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_D);
    }
}

/* Takes every queued message, in arrival order. */
void MyThread::ServePort()
{
    while (Message* received = IExec->GetMsg(m_Port))
    {
        QOR_Message* message = static_cast<QOR_Message*>(received);
        if (message->IsSync())
        {
            /* The sender waits, so the MyMessage it points to stays alive
               until the reply. */
            auto* sync_message = static_cast<QOR_SyncMessageT<const MyMessage*>*>(message);
            PrintLine("Synchronous Message received: " + sync_message->GetData()->m_Text);
            m_Timer->Delay(2000);
            sync_message->Reply();
        }
        else
        {
            /* Ours now: print its own copy of the text, then delete it. */
            auto* async_message = static_cast<QOR_AsyncMessageT<MyMessage>*>(message);
            PrintLine("Asynchronous Message received: " + async_message->GetData().m_Text);
            delete message;
        }
    }
}

void MyThread::OnExit()
{
    PrintLine("MyThread::OnExit()");
    if (m_Port != NULL)
    {
        IExec->FreeSysObject(ASOT_PORT, m_Port);
        m_Port = NULL;
    }
    delete m_Timer;
    m_Timer = NULL;
}

void MyThread::SendMessage(const MyMessage* message, bool sync)
{
    if (m_Port == NULL)
        return;

    if (sync)
    {
        /* Only the pointer travels: the caller's MyMessage lives until this
           returns. Send normally returns on the reply; when a CTRL-F ends it
           earlier, destroying the message at the end of this block waits
           for the late reply, so neither the message nor the caller's
           MyMessage is freed while the worker still reads them. */
        QOR_SyncMessageT<const MyMessage*> sync_message;
        sync_message.GetData() = message;
        sync_message.Send(m_Port);
    }
    else
    {
        QOR_Message* async_message = new QOR_AsyncMessageT<MyMessage>(*message);
        async_message->Send(m_Port);
    }
}

/* Passes a MyMessage on to a MyThread: called through the platform's
   CallHookPkt with the thread as object and the message as message, in the
   caller's task. Sends synchronously or asynchronously as constructed. */
class MyHook : public QOR_Hook
{
public:
    explicit MyHook(bool sync)
        : QOR_Hook(), m_Name("MyHook"), m_Sync(sync)
    {
    }

    ~MyHook() override {}

    MyHook(const MyHook&) = delete;
    MyHook& operator=(const MyHook&) = delete;

protected:
    int32 OnEntry(APTR object, APTR message) override
    {
        MyThread* thread = static_cast<MyThread*>(object);
        const MyMessage* my_message = static_cast<const MyMessage*>(message);

        PrintLine("Hook called! Hook<" + m_Name + "> with message '" + my_message->m_Text + "'");
        thread->SendMessage(my_message, m_Sync);
        return 0;
    }

private:
    std::string m_Name;
    bool        m_Sync;
};

int main(int /*argc*/, char** /*argv*/)
{
    MyThread thread;

    try
    {
        PrintLine("libqor++.a example");

        if (thread.Create("QOR_ExampleThread", 0, 8192) == NULL)
            throw QOR_Exception(cSourceFile, __LINE__, cUserError, "Thread creation error!", NULL);

        PrintLine("Press CTRL-E to send message to the thread.");
        PrintLine("Press CTRL-F to send (forward) a signal to the thread.");
        PrintLine("Press CTRL-C to quit.");
        PrintLine("Press (Receive) CTRL-D from thread at timeout (5sec).");

        uint32 sigs = 0;
        bool stop = false;
        bool sync = true;
        while (!stop)
        {
            std::cout.flush();
            sigs = IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);

            /* One case per wake-up, by precedence; the other signals of the
               same wait are not acted on. */
            if (sigs & SIGBREAKF_CTRL_C)
            {
                PrintLine("Got CTRL-C. Exiting!");
                stop = true;
            }
            else if (sigs & SIGBREAKF_CTRL_E)
            {
                PrintLine("Got a CTRL-E signal. Send a message to the thread.");
                /* Declared before the hook, so destroyed after it, and only
                   once CallHookPkt has returned: after a synchronous send
                   that means after the worker's reply, even when a CTRL-F
                   ended the send's wait early. */
                MyMessage message("BounceBack!");
                MyHook hook(sync);
                IUtility->CallHookPkt(hook.GetHook(), &thread, &message);
                sync = true;
            }
            else if (sigs & SIGBREAKF_CTRL_F)
            {
                PrintLine("Got a \"rebound\" message. Signal thread and get a CTRL-E back!");
                sync = false;
                thread.Signal(SIGBREAKF_CTRL_E);
            }
            else if (sigs & SIGBREAKF_CTRL_D)
            {
                PrintLine("Got a CTRL-D signal. Most probably a timeout message from the thread!");
            }
        }

        throw QOR_Exception(cSourceFile, __LINE__, cUserError, "Application Exiting!", NULL);
    }
    catch (QOR_Exception& e)
    {
        e.Warn("Note! We got an Exception.", "I know!");
    }
    catch (...)
    {
        PrintLine("Got unknown exception");
    }

    thread.Destroy();
    return 0;
}
