// Three tasks whose timer.device requests fall due at one time, sent in
// the order opposite to their priorities: "low" (priority -5) first, then
// main (0), then "high" (5). Each prints its name when its wait ends, and
// main prints "done" once the other two have ended. Under the platform
// schedule with virtual time the replies come together, as from the
// platform's timer interrupt, and the tasks run by priority: high, main,
// low. For virtual_time_test.cpp.
#include "timer_request.h"

#include <proto/dos.h>
#include <proto/exec.h>
#include <dos/dos.h>

#include <cstdio>

namespace {

Task* g_main = nullptr;

void WaitAndSay(const char* name)
{
    TimerRequest timer;
    timer.Send(1000);
    IExec->Signal(g_main, SIGBREAKF_CTRL_F); // sent
    IExec->WaitIO(timer.Io());
    std::printf("%s\n", name);
    std::fflush(stdout);
}

void Low()
{
    WaitAndSay("low");
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

void High()
{
    WaitAndSay("high");
    IExec->Signal(g_main, SIGBREAKF_CTRL_D);
}

bool Start(const char* name, void (*entry)(), int priority)
{
    return IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, entry, NP_Priority, priority, NP_Child, TRUE, TAG_DONE) !=
           nullptr;
}

} // namespace

int main()
{
    g_main = IExec->FindTask(nullptr);
    if (!Start("low", Low, -5))
        return 2;
    IExec->Wait(SIGBREAKF_CTRL_F); // low's request is sent
    TimerRequest timer;
    timer.Send(1000);
    if (!Start("high", High, 5))
        return 2;
    IExec->Wait(SIGBREAKF_CTRL_F); // high's too
    IExec->WaitIO(timer.Io());
    std::printf("main\n");
    std::fflush(stdout);
    uint32 ended = 0;
    while (ended != (SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E))
        ended |= IExec->Wait(SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E);
    std::printf("done\n");
    return 0;
}
