// A program that the scheduler's tests run as a child (through
// run_child.h's one helper), under the one-CPU modes: each mode prints
// what it saw on standard output.
//   priority   the order in which tasks of three priorities run
//   set-aside  whether a ready task ran while main waited in host code
//   share      whether a ready task of main's priority runs while main
//              keeps calling the system without ever waiting
//   lower      whether a ready task of a lower priority runs while main
//              keeps calling the system for several quanta
//   equal ORDER  the order in which tasks A, B and C of main's priority
//              run when main readies them in ORDER (say CAB) and waits
//   exit N     ends with status N (0: nothing to replay)
//   abort      ends by abort()
#include <dos/dos.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include <atomic>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Written by one task at a time: the scheduler hands the CPU over under
// its lock, which orders the writes.
char g_order[16];
int g_length = 0;
Task* g_main = nullptr;

void Note(char c)
{
    g_order[g_length++] = c;
}

Process* Start(const char* name, int priority, void (*entry)())
{
    return IDOS->CreateNewProcTags(NP_Entry, entry, NP_Name, name, NP_Priority, priority, TAG_END);
}

void High()
{
    IExec->Wait(SIGBREAKF_CTRL_E);
    Note('H');
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
}

void Low()
{
    IExec->Wait(SIGBREAKF_CTRL_E);
    Note('L');
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

// a, b, c, d: main (priority 0) before and after it signals a task of
// priority 5 (H), one of -5 (L), and after it waits for both (in a mode
// without priorities H may be last).
int Priority()
{
    Process* high = Start("high", 5, High);
    Process* low = Start("low", -5, Low);
    if (!high || !low)
        return 1;
    Note('a');
    IExec->Signal(&high->pr_Task, SIGBREAKF_CTRL_E);
    Note('b');
    IExec->Signal(&low->pr_Task, SIGBREAKF_CTRL_E);
    Note('c');
    IExec->Wait(SIGBREAKF_CTRL_F);
    IExec->Wait(SIGBREAKF_CTRL_D);
    Note('d');
    printf("%.*s\n", g_length, g_order);
    return 0;
}

// One of A, B, C: tells main that it waits, then notes its letter once
// main readies it.
void Letter()
{
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
    IExec->Wait(SIGBREAKF_CTRL_E);
    Note(IExec->FindTask(nullptr)->tc_Node.ln_Name[0]);
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

// Main readies the three waiting tasks, all of its own priority, in
// order, and then waits: under platform they run longest-ready first.
int Equal(const char* order)
{
    static const char* const names[] = {"A", "B", "C"};
    Process* tasks[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        tasks[i] = Start(names[i], 0, Letter);
        if (!tasks[i])
            return 1;
        IExec->Wait(SIGBREAKF_CTRL_D); /* it waits now */
    }
    for (const char* c = order; *c; ++c)
        if (*c >= 'A' && *c <= 'C')
            IExec->Signal(&tasks[*c - 'A']->pr_Task, SIGBREAKF_CTRL_E);
    while (g_length < static_cast<int>(strlen(order)))
        IExec->Wait(SIGBREAKF_CTRL_F);
    printf("%.*s\n", g_length, g_order);
    return 0;
}

// Written by "beside" while main, set aside, runs beside it.
std::atomic<bool> g_ran{false};

void Beside()
{
    g_ran = true;
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

int SetAside()
{
    if (!Start("beside", 0, Beside))
        return 1;
    usleep(1500 * 1000); /* a host wait: no call of the system */
    printf("%s\n", g_ran ? "ran during the host wait" : "waited for main");
    IExec->Wait(SIGBREAKF_CTRL_F);
    return 0;
}

// Main computes in host code, with no call of the system, until "beside"
// has run, for at most 10 s of the host's time: it is set aside once it
// has used its own CPU time for a while, and "beside" runs meanwhile.
int SetAsideComputing()
{
    if (!Start("beside", 0, Beside))
        return 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_ran && std::chrono::steady_clock::now() < give_up)
    {
    }
    printf("%s\n", g_ran ? "ran while main computed" : "main kept the CPU");
    IExec->Wait(SIGBREAKF_CTRL_F);
    return 0;
}

// Set by "sharer" when it first runs; main reads it between its calls.
std::atomic<bool> g_shared{false};

void Sharer()
{
    g_shared = true;
}

// Main starts a task of its own priority and then only calls SetSignal,
// which never waits, for at most 10 s of the host's time, far above a
// quantum's time or calls: the other task runs only if main's quantum
// ends.
int Share()
{
    if (!Start("sharer", 0, Sharer))
        return 1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_shared && std::chrono::steady_clock::now() < give_up)
        IExec->SetSignal(0, 0);
    printf("%s\n", g_shared ? "shared" : "main kept the CPU");
    return 0;
}

// Set by "lower" when it first runs.
std::atomic<bool> g_lower_ran{false};

void Lower()
{
    g_lower_ran = true;
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

// Main starts a task of a priority below its own and then only calls
// SetSignal for three quanta and more, by calls and by the host's time:
// each time its quantum is used the CPU could go to a ready task, but
// only one of main's priority may take it. Then main waits, and the
// other task runs.
int LowerWaits()
{
    if (!Start("lower", -1, Lower))
        return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (long calls = 0; (calls < 12000 || std::chrono::steady_clock::now() < until) && !g_lower_ran; ++calls)
        IExec->SetSignal(0, 0);
    const bool ran_early = g_lower_ran;
    IExec->Wait(SIGBREAKF_CTRL_F);
    printf("%s\n", ran_early ? "lower ran while main was ready" : "lower waited");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    g_main = IExec->FindTask(nullptr);
    if (strcmp(mode, "priority") == 0)
        return Priority();
    if (strcmp(mode, "set-aside") == 0)
        return SetAside();
    if (strcmp(mode, "set-aside-computing") == 0)
        return SetAsideComputing();
    if (strcmp(mode, "share") == 0)
        return Share();
    if (strcmp(mode, "lower") == 0)
        return LowerWaits();
    if (strcmp(mode, "equal") == 0 && argc > 2 && strlen(argv[2]) == 3)
        return Equal(argv[2]);
    if (strcmp(mode, "exit") == 0 && argc > 2)
        return atoi(argv[2]);
    if (strcmp(mode, "abort") == 0)
        abort();
    fprintf(stderr, "schedule_probe: unknown mode \"%s\"\n", mode);
    return 64;
}
