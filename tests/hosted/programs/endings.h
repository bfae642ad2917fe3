// The program's end in every way it can come, for the endings' tests
// (startup/endings_test.cpp); endings.cpp builds it alone and
// console_endings.cpp with the console linked. argv[1] names the ending:
//   raise SIG / kill SIG  SIG (segv, bus, fpe or ill) sent by raise, or by
//                         kill to the whole program; prints "went on" and
//                         ends with 0 if the program survives it
//   null                  a store through a null pointer
//   overflow              a signed overflow, which UndefinedBehaviorSanitizer
//                         reports and ends the program with; elsewhere it
//                         wraps and the program ends with 0
//   abort                 abort()
//   misuse                a release of a semaphore that nobody owns
//   leak                  main returns 0 holding a signal bit
//   exit1                 main calls exit(1)
//   exit-held            a process "holder" calls exit(1) owning a
//                         semaphore that its sibling "waiter" waits for,
//                         while main waits for CTRL-C
//   exit-held-late        the same, while main has returned 0 and the
//                         program's end waits for the NP_Child processes
//   end-owning            a process "owner" ends owning a semaphore
// Core files are off: a crash here is on purpose.
#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dos.h>

#include <atomic>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

Task* g_main = nullptr;
SignalSemaphore* g_semaphore = nullptr;
std::atomic<Task*> g_holder{nullptr};

int SignalNamed(const char* name)
{
    const struct
    {
        const char* name;
        int sig;
    } names[] = {{"segv", SIGSEGV}, {"bus", SIGBUS}, {"fpe", SIGFPE}, {"ill", SIGILL}};
    for (const auto& n : names)
        if (name && strcmp(name, n.name) == 0)
            return n.sig;
    return 0;
}

void Waiter()
{
    IExec->Signal(g_holder, SIGBREAKF_CTRL_F);
    IExec->ObtainSemaphore(g_semaphore);
    IExec->ReleaseSemaphore(g_semaphore);
}

void Holder()
{
    g_holder = IExec->FindTask(nullptr);
    IExec->ObtainSemaphore(g_semaphore);
    if (!IDOS->CreateNewProcTags(NP_Name, "waiter", NP_Entry, Waiter, NP_Child, TRUE, TAG_DONE))
        exit(2);
    // The waiter is about to wait for the semaphore when this arrives.
    IExec->Wait(SIGBREAKF_CTRL_F);
    exit(1);
}

void Owner()
{
    IExec->ObtainSemaphore(g_semaphore);
}

// A real fault, also under UndefinedBehaviorSanitizer, whose own report
// would end the program before the store.
__attribute__((no_sanitize("undefined"))) void StoreThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Stays an addition at run time: the operands are volatile.
int Overflow()
{
    volatile int most = 0x7fffffff;
    volatile int one = 1;
    return most + one;
}

Process* Start(const char* name, void (*entry)())
{
    return IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, NP_Child, TRUE, TAG_DONE);
}

} // namespace

int main(int argc, char** argv)
{
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const char* mode = argc > 1 ? argv[1] : "";
    g_main = IExec->FindTask(nullptr);
    g_semaphore = static_cast<SignalSemaphore*>(IExec->AllocSysObjectTags(ASOT_SEMAPHORE, TAG_DONE));
    if (const int sig = SignalNamed(argc > 2 ? argv[2] : nullptr))
    {
        if (strcmp(mode, "raise") == 0)
            raise(sig);
        else if (strcmp(mode, "kill") == 0)
            kill(getpid(), sig);
        else
            return 2;
        printf("went on\n");
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
        return 0;
    }
    if (strcmp(mode, "null") == 0)
    {
        StoreThroughNull();
        return 0;
    }
    if (strcmp(mode, "overflow") == 0)
    {
        printf("%d\n", Overflow());
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
        return 0;
    }
    if (strcmp(mode, "abort") == 0)
        abort();
    if (strcmp(mode, "misuse") == 0)
        IExec->ReleaseSemaphore(g_semaphore);
    if (strcmp(mode, "leak") == 0)
    {
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
        IExec->AllocSignal(-1);
        return 0;
    }
    if (strcmp(mode, "exit1") == 0)
    {
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_semaphore);
        exit(1);
    }
    if (strcmp(mode, "exit-held") == 0 || strcmp(mode, "exit-held-late") == 0)
    {
        if (!Start("holder", Holder))
            return 2;
        if (strcmp(mode, "exit-held") == 0)
            IExec->Wait(SIGBREAKF_CTRL_C);
        return 0;
    }
    if (strcmp(mode, "end-owning") == 0)
    {
        if (!Start("owner", Owner))
            return 2;
        printf("main returned\n");
        fflush(stdout);
        return 0;
    }
    fprintf(stderr, "endings: unknown ending \"%s\"\n", mode);
    return 2;
}
