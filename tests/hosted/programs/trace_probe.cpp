// A program that the trace's tests run as a child (trace/trace_test.cpp):
//   pingpong N   main sends the process "echo" N messages on a port named
//                "echo's port" and takes each reply on "main's reply";
//                the two then take turns at a semaphore, echo tells main
//                (CTRL-D) and ends at main's CTRL-F
//   misuse       frees a signal that is not allocated (a misuse stop)
//   fail         as pingpong 3, then ends with status 1
//   exit         a process "quitter" calls exit(4) while main waits
//   signals      main signals the process "waiter" a bit it does not wait
//                for, then one it waits for; the waiter's next Wait is
//                ended by what was sent before it began, and the one
//                after that by a new signal (for the pairing of signals
//                with the waits they end; see signal_arrow_test.cpp)
// Only the stand-in's own calls wait here, as a one-CPU schedule needs.
#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dos.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<MsgPort*> g_echo_port{nullptr};
Task* g_main = nullptr;
SignalSemaphore* g_turns = nullptr;
int g_count = 0;

MsgPort* NamedPort(const char* name)
{
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObjectTags(ASOT_PORT, TAG_DONE));
    port->mp_Node.ln_Name = const_cast<char*>(name);
    return port;
}

void Echo()
{
    MsgPort* port = NamedPort("echo's port");
    g_echo_port.store(port);
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
    for (int taken = 0; taken < g_count;)
    {
        IExec->WaitPort(port);
        while (Message* m = IExec->GetMsg(port))
        {
            IExec->ReplyMsg(m);
            ++taken;
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        IExec->ObtainSemaphore(g_turns);
        IExec->ReleaseSemaphore(g_turns);
    }
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
    IExec->Wait(SIGBREAKF_CTRL_F);
    IExec->FreeSysObject(ASOT_PORT, port);
}

void PingPong(int count)
{
    g_main = IExec->FindTask(nullptr);
    g_count = count;
    g_turns = static_cast<SignalSemaphore*>(IExec->AllocSysObjectTags(ASOT_SEMAPHORE, TAG_DONE));
    MsgPort* reply = NamedPort("main's reply");
    IExec->ObtainSemaphore(g_turns);
    if (!IDOS->CreateNewProcTags(NP_Name, "echo", NP_Entry, Echo, NP_Child, TRUE, TAG_DONE))
        std::exit(2);
    IExec->Wait(SIGBREAKF_CTRL_E);
    for (int i = 0; i < count; ++i)
    {
        Message message = {};
        message.mn_ReplyPort = reply;
        message.mn_Length = sizeof message;
        IExec->PutMsg(g_echo_port.load(), &message);
        IExec->WaitPort(reply);
        IExec->GetMsg(reply);
    }
    IExec->ReleaseSemaphore(g_turns);
    for (int i = 0; i < 3; ++i)
    {
        IExec->ObtainSemaphore(g_turns);
        IExec->ReleaseSemaphore(g_turns);
    }
    IExec->Wait(SIGBREAKF_CTRL_D);
    IExec->Signal(IExec->FindTask("echo"), SIGBREAKF_CTRL_F);
    IExec->FreeSysObject(ASOT_PORT, reply);
    IExec->FreeSysObject(ASOT_SEMAPHORE, g_turns);
}

void Waiter()
{
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
    IExec->Wait(SIGBREAKF_CTRL_F); // ended by main's CTRL-F, not its CTRL-E before it
    IExec->Wait(SIGBREAKF_CTRL_E); // the CTRL-E is there already: no sleep
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
    IExec->Wait(SIGBREAKF_CTRL_E); // ended by main's second CTRL-E
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
}

void Signals()
{
    g_main = IExec->FindTask(nullptr);
    Process* waiter = IDOS->CreateNewProcTags(NP_Name, "waiter", NP_Entry, Waiter, NP_Child, TRUE, TAG_DONE);
    if (!waiter)
        std::exit(2);
    IExec->Wait(SIGBREAKF_CTRL_D);
    IExec->Signal(&waiter->pr_Task, SIGBREAKF_CTRL_E);
    IExec->Signal(&waiter->pr_Task, SIGBREAKF_CTRL_F);
    IExec->Wait(SIGBREAKF_CTRL_D);
    IExec->Signal(&waiter->pr_Task, SIGBREAKF_CTRL_E);
    IExec->Wait(SIGBREAKF_CTRL_D);
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "pingpong") == 0 && argc > 2)
    {
        PingPong(std::atoi(argv[2]));
        return 0;
    }
    if (std::strcmp(mode, "misuse") == 0)
    {
        IExec->FreeSignal(20);
        return 0;
    }
    if (std::strcmp(mode, "exit") == 0)
    {
        if (!IDOS->CreateNewProcTags(
                NP_Name, "quitter", NP_Entry, +[] { std::exit(4); }, TAG_DONE))
            return 2;
        IExec->Wait(SIGBREAKF_CTRL_F);
        return 0;
    }
    if (std::strcmp(mode, "signals") == 0)
    {
        Signals();
        return 0;
    }
    if (std::strcmp(mode, "fail") == 0)
    {
        PingPong(3);
        return 1;
    }
    std::fprintf(stderr, "trace_probe: unknown mode \"%s\"\n", mode);
    return 2;
}
