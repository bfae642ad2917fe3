// Ends in a deadlock on purpose, for the test of the one-CPU modes'
// deadlock report (deadlock_test.cpp): "alpha" and "beta" each send the
// other a message and wait on their own reply port ("alpha's reply",
// "beta's reply") for a reply that the other never gives; main prints
// "ready" and waits for CTRL-C, which nothing sends.
// With the argument "sleeper", a task "sleeper" waits 2000 ms on
// timer.device first, prints "slept" and then waits for CTRL-D, which
// never comes: the program can run on until that request completes.
// Only the stand-in's own calls wait here, as a one-CPU schedule needs.
#include "timer_request.h"

#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dos.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

Task* g_main = nullptr;
std::atomic<MsgPort*> g_inbox[2] = {};

MsgPort* NamedPort(const char* name)
{
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObjectTags(ASOT_PORT, TAG_DONE));
    port->mp_Node.ln_Name = const_cast<char*>(name);
    return port;
}

// Makes its inbox, tells main (CTRL-F), waits for main's go (CTRL-E),
// sends the other task a message and waits for its reply.
void SendAndWait(int me, const char* reply_name)
{
    g_inbox[me] = NamedPort("inbox");
    MsgPort* reply = NamedPort(reply_name);
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
    IExec->Wait(SIGBREAKF_CTRL_E);
    Message message = {};
    message.mn_ReplyPort = reply;
    message.mn_Length = sizeof message;
    IExec->PutMsg(g_inbox[1 - me].load(), &message);
    IExec->WaitPort(reply);
}

void Alpha()
{
    SendAndWait(0, "alpha's reply");
}
void Beta()
{
    SendAndWait(1, "beta's reply");
}

void Sleeper()
{
    TimerRequest timer("sleeper's timer");
    timer.Wait(2000);
    std::printf("slept\n");
    std::fflush(stdout);
    IExec->Wait(SIGBREAKF_CTRL_D);
}

Task* Start(const char* name, void (*entry)())
{
    Process* process = IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, TAG_DONE);
    if (!process)
    {
        std::fprintf(stderr, "no task %s\n", name);
        std::exit(2);
    }
    return &process->pr_Task;
}

} // namespace

int main(int argc, char** argv)
{
    g_main = IExec->FindTask(nullptr);
    Task* alpha = Start("alpha", Alpha);
    Task* beta = Start("beta", Beta);
    for (int started = 0; started < 2;)
        if (IExec->Wait(SIGBREAKF_CTRL_F))
            started = (g_inbox[0].load() != nullptr) + (g_inbox[1].load() != nullptr);
    IExec->Signal(alpha, SIGBREAKF_CTRL_E);
    IExec->Signal(beta, SIGBREAKF_CTRL_E);
    if (argc > 1 && std::strcmp(argv[1], "sleeper") == 0)
        Start("sleeper", Sleeper);
    std::printf("ready\n");
    std::fflush(stdout);
    IExec->Wait(SIGBREAKF_CTRL_C);
    return 0;
}
