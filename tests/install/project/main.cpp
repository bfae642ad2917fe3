// A program of another project, with its own main, built against the
// installed qor++ and its console: it waits for a CTRL-C from the console
// (the byte 0x03 on standard input), then runs a worker thread with a port
// and a timer, sends a message of each kind through a hook, and prints an
// exception's report.
#include <qor/qor_exception.h>
#include <qor/qor_hook.h>
#include <qor/qor_message.h>
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <dos/dos.h>
#include <exec/exectags.h>
#include <proto/exec.h>
#include <proto/utility.h>

#include <cstdio>

namespace {

class Worker : public QOR_Thread
{
public:
    MsgPort* port = NULL;
    int received = 0;

protected:
    bool OnEntry() override
    {
        port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        return port != NULL;
    }
    void Run() override
    {
        QOR_Timer timer;
        const uint32 port_bit = 1UL << port->mp_SigBit;
        for (;;)
        {
            const uint32 sigs = timer.WaitWithTimeout(port_bit | SIGBREAKF_CTRL_C, 10000);
            while (Message* m = IExec->GetMsg(port))
            {
                QOR_Message* message = static_cast<QOR_Message*>(m);
                received += message->IsSync() ? *static_cast<QOR_SyncMessageT<int*>*>(message)->GetData()
                                              : static_cast<QOR_AsyncMessageT<int>*>(message)->GetData();
                if (message->IsSync())
                    message->Reply();
                else
                    delete message;
            }
            if ((sigs & port_bit) == 0)
                return; // CTRL-C, or nothing for ten seconds
        }
    }
    void OnExit() override
    {
        if (port != NULL)
            IExec->FreeSysObject(ASOT_PORT, port);
        port = NULL;
    }
};

class Sender : public QOR_Hook
{
protected:
    int32 OnEntry(APTR object, APTR message) override
    {
        Worker* worker = static_cast<Worker*>(object);
        int* value = static_cast<int*>(message);
        (new QOR_AsyncMessageT<int>(*value))->Send(worker->port);
        QOR_SyncMessageT<int*> sync;
        sync.GetData() = value;
        sync.Send(worker->port);
        return 1;
    }
};

} // namespace

int main()
{
    {
        QOR_Timer timer;
        const uint32 got = timer.WaitWithTimeout(SIGBREAKF_CTRL_C, 30000);
        std::printf("%s\n", (got & SIGBREAKF_CTRL_C) ? "CTRL-C" : "no CTRL-C");
    }
    Worker worker;
    if (worker.Create("qor_outside_worker", 0, 16384) == NULL)
        return 1;
    Sender sender;
    int value = 20;
    const uint32 hooked = IUtility->CallHookPkt(sender, &worker, &value);
    worker.Destroy();
    try
    {
        throw QOR_Exception("main.cpp", __LINE__, 0x10000, "outside", NULL);
    }
    catch (QOR_Exception& e)
    {
        e.FPrintF(stdout);
    }
    std::printf("hook %u, received %d\n", static_cast<unsigned>(hooked), worker.received);
    return 0;
}
