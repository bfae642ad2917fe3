// first_program: a worker thread, one message of each kind, a timer wait.
#include <dos/dos.h>
#include <exec/exectags.h>
#include <proto/exec.h>
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>
#include <cstdio>

struct Worker : QOR_Thread
{
    MsgPort* port = NULL;
    bool OnEntry() override // in the worker's process, so the port signals the worker
    {
        port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        return port != NULL;
    }
    void Run() override
    {
        const uint32 port_bit = 1UL << port->mp_SigBit;
        for (;;)
        {
            const uint32 sigs = IExec->Wait(port_bit | SIGBREAKF_CTRL_C);
            while (Message* received = IExec->GetMsg(port))
            {
                QOR_Message* message = static_cast<QOR_Message*>(received);
                if (message->IsSync()) // the sender waits: answer in its payload, then reply
                {
                    static_cast<QOR_SyncMessageT<int>*>(message)->GetData() *= 2;
                    message->Reply();
                    continue;
                }
                std::printf("worker: got %d\n", static_cast<QOR_AsyncMessageT<int>*>(message)->GetData());
                delete message; // an asynchronous message belongs to its receiver
                IExec->Signal(m_Parent, SIGBREAKF_CTRL_E);
            }
            if (sigs & SIGBREAKF_CTRL_C) // Destroy's stop request
                return;
        }
    }
    void OnExit() override
    {
        if (port != NULL)
            IExec->FreeSysObject(ASOT_PORT, port);
    }
};

int main()
{
    Worker worker;
    if (worker.Create("first_worker", 0, 16384) == NULL)
        return 1;
    QOR_SyncMessageT<int> question; // its reply port signals main
    question.GetData() = 21;
    question.Send(worker.port); // returns with the reply
    std::printf("main: sent 21, got %d back\n", question.GetData());
    (new QOR_AsyncMessageT<int>(7))->Send(worker.port); // returns at once
    QOR_Timer timer;
    const uint32 sigs = timer.WaitWithTimeout(SIGBREAKF_CTRL_E, 5000);
    std::printf("main: %s\n", (sigs & SIGBREAKF_CTRL_E) ? "the worker answered" : "no answer in 5 s");
    worker.Destroy(); // CTRL-C to Run, then waits until OnExit is done
    return 0;
}
