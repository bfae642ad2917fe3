// A program that the trace's tests run as a child (trace/trace_test.cpp):
//   pingpong N   main sends the process "echo" N messages on a port named
//                "echo's port" and takes each reply on "main's reply";
//                the two then take turns at a semaphore, echo tells main
//                (CTRL-D) and ends at main's CTRL-F
//   misuse       frees a signal that is not allocated (a misuse stop)
//   fail         as pingpong 3, then ends with status 1
//   exit         a process "quitter" calls exit(4) while main waits
//   names        a process and two ports for each name of NameList (every
//                length, UTF-8 of 2 to 4 bytes across the cuts, bytes that
//                are no UTF-8): the process waits on its port, named so,
//                prints its name with DebugPrintF, and replies to main's,
//                named so too
//   ending WAY   as pingpong 2, then ends by WAY: crash (SIGSEGV), abort,
//                quit (SIGQUIT), kill (SIGKILL), or malloc-crash and
//                malloc-abort, a crash or an abort inside malloc with its
//                lock held (in malloc_stats, writing to a stderr that does
//                so)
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/types.h>
#include <vector>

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

// A message to port, and its reply taken on reply.
void RoundTrip(MsgPort* port, MsgPort* reply)
{
    Message message = {};
    message.mn_ReplyPort = reply;
    message.mn_Length = sizeof message;
    IExec->PutMsg(port, &message);
    IExec->WaitPort(reply);
    IExec->GetMsg(reply);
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
        RoundTrip(g_echo_port.load(), reply);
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

// The names of the names mode.
std::vector<std::string> NameList()
{
    std::vector<std::string> names;
    for (size_t n = 0; n <= 80; n += 1)
        names.push_back(std::string(n, 'a'));
    for (const char* character : {"\u00e9", "\u20ac", "\U0001F600"})
        for (int n = 1; n <= 40; ++n)
        {
            std::string name = "x";
            for (int i = 0; i < n; ++i)
                name += character;
            names.push_back(name);
        }
    for (const char* raw : {"\xff", "ok\xffok", "\xc3", "a\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\x80\x80",
                            "tab\tand\x01", "quote\"back\\slash", "\xf4\x90\x80\x80"})
        names.push_back(raw);
    return names;
}

std::atomic<MsgPort*> g_named_port{nullptr};
const char* g_name = nullptr;

void Named()
{
    MsgPort* port = NamedPort(g_name);
    g_named_port.store(port);
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
    IExec->WaitPort(port);
    IExec->DebugPrintF("%s\n", g_name);
    IExec->ReplyMsg(IExec->GetMsg(port));
    IExec->FreeSysObject(ASOT_PORT, port);
}

void Names()
{
    g_main = IExec->FindTask(nullptr);
    for (const std::string& name : NameList())
    {
        g_name = name.c_str();
        if (!IDOS->CreateNewProcTags(NP_Name, g_name, NP_Entry, Named, NP_Child, TRUE, TAG_DONE))
            std::exit(2);
        IExec->Wait(SIGBREAKF_CTRL_E);
        MsgPort* reply = NamedPort(g_name);
        RoundTrip(g_named_port.load(), reply);
        IExec->FreeSysObject(ASOT_PORT, reply);
    }
}

// A stderr whose every write ends the program by way: malloc_stats
// writes to stderr while it holds malloc's lock.
ssize_t EndingWrite(void* way, const char*, size_t)
{
    if (std::strcmp(static_cast<const char*>(way), "malloc-crash") == 0)
        *static_cast<volatile int*>(nullptr) = 1;
    std::abort();
}

int Ending(const char* way)
{
    PingPong(2);
    if (std::strcmp(way, "crash") == 0)
        *static_cast<volatile int*>(nullptr) = 1;
    else if (std::strcmp(way, "abort") == 0)
        std::abort();
    else if (std::strcmp(way, "quit") == 0)
        std::raise(SIGQUIT);
    else if (std::strcmp(way, "kill") == 0)
        std::raise(SIGKILL);
    else if (std::strcmp(way, "malloc-crash") == 0 || std::strcmp(way, "malloc-abort") == 0)
    {
        cookie_io_functions_t ending = {nullptr, EndingWrite, nullptr, nullptr};
        FILE* file = fopencookie(const_cast<char*>(way), "w", ending);
        setvbuf(file, nullptr, _IONBF, 0);
        stderr = file;
        malloc_stats();
    }
    std::fprintf(stderr, "trace_probe: no ending \"%s\"\n", way);
    return 2;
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
    if (std::strcmp(mode, "names") == 0)
    {
        Names();
        return 0;
    }
    if (std::strcmp(mode, "ending") == 0 && argc > 2)
        return Ending(argv[2]);
    std::fprintf(stderr, "trace_probe: unknown mode \"%s\"\n", mode);
    return 2;
}
