// Hangs on purpose, for the test of the report that SIGQUIT writes
// (task_report_test.cpp): once every task below is blocked it prints
// "ready" and waits for CTRL-C in main, until a SIGQUIT ends it.
//   "alpha" and "beta"  each sent the other a message and wait on their
//                       own reply port ("alpha's reply", "beta's reply")
//                       for a reply that the other never gives
//   "holder"            obtains the semaphore "the lock" and waits for
//                       CTRL-D, which never comes
//   "obtainer"          waits in ObtainSemaphore for "the lock"
//   "sleeper"           waits on "sleeper's timer" for a 1000 s
//                       timer.device request
// console_task_report.cpp is the same program with the console.
#include <proto/dos.h>
#include <proto/exec.h>
#include <devices/timer.h>
#include <dos/dos.h>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

Task* g_main = nullptr;
SignalSemaphore* g_lock = nullptr;
std::atomic<MsgPort*> g_inbox_alpha{nullptr};
std::atomic<MsgPort*> g_inbox_beta{nullptr};
std::atomic<int> g_blocking{0};

// Tells main that the calling task is about to block.
void Blocking()
{
    ++g_blocking;
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

MsgPort* NamedPort(const char* name)
{
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObjectTags(ASOT_PORT, TAG_DONE));
    port->mp_Node.ln_Name = const_cast<char*>(name);
    return port;
}

// Sends the other task a message with its own reply port and waits for a
// reply that never comes: the other waits the same way.
void SendAndWait(std::atomic<MsgPort*>& mine, std::atomic<MsgPort*>& theirs, const char* reply_name)
{
    mine.store(NamedPort("inbox"));
    MsgPort* reply = NamedPort(reply_name);
    MsgPort* other;
    while (!(other = theirs.load()))
        usleep(1000);
    Message message = {};
    message.mn_ReplyPort = reply;
    message.mn_Length = sizeof message;
    IExec->PutMsg(other, &message);
    Blocking();
    IExec->WaitPort(reply);
}

void Alpha()
{
    SendAndWait(g_inbox_alpha, g_inbox_beta, "alpha's reply");
}
void Beta()
{
    SendAndWait(g_inbox_beta, g_inbox_alpha, "beta's reply");
}

void Holder()
{
    IExec->ObtainSemaphore(g_lock);
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
    Blocking();
    IExec->Wait(SIGBREAKF_CTRL_D);
}

void Obtainer()
{
    Blocking();
    IExec->ObtainSemaphore(g_lock);
}

void Sleeper()
{
    MsgPort* port = NamedPort("sleeper's timer");
    auto* request = static_cast<timerequest*>(
        IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_Size, sizeof(timerequest), ASOIOR_ReplyPort, port, TAG_DONE));
    IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &request->tr_node, 0);
    request->tr_node.io_Command = TR_ADDREQUEST;
    request->tr_time.tv_sec = 1000;
    request->tr_time.tv_usec = 250000;
    IExec->SendIO(&request->tr_node);
    Blocking();
    IExec->WaitPort(port);
}

void Start(const char* name, void (*entry)())
{
    if (!IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, TAG_DONE))
    {
        std::fprintf(stderr, "no task %s\n", name);
        _exit(2);
    }
}

} // namespace

int main()
{
    g_main = IExec->FindTask(nullptr);
    g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObjectTags(ASOT_SEMAPHORE, TAG_DONE));
    g_lock->ss_Link.ln_Name = const_cast<char*>("the lock");
    Start("holder", Holder);
    IExec->Wait(SIGBREAKF_CTRL_E); // the lock is held from here on
    Start("alpha", Alpha);
    Start("beta", Beta);
    Start("obtainer", Obtainer);
    Start("sleeper", Sleeper);
    while (g_blocking.load() < 5)
        IExec->Wait(SIGBREAKF_CTRL_F);
    // Every task is still there. FindTask also takes the task list's lock,
    // which the report takes too: what the tasks wrote before they
    // signalled (their ports' names, the timer request) is ordered before
    // the report's reads, also for ThreadSanitizer.
    for (const char* name : {"holder", "alpha", "beta", "obtainer", "sleeper"})
        if (!IExec->FindTask(name))
        {
            std::fprintf(stderr, "task %s is gone\n", name);
            return 2;
        }
    // Each has made its last call before it blocks; give it ample time to
    // get there.
    usleep(500000);
    std::printf("ready\n");
    std::fflush(stdout);
    IExec->Wait(SIGBREAKF_CTRL_C);
    return 0;
}
