// Prints each break it receives with the milliseconds of system time since
// its start ("CTRL-E at 1500"), and "timer at 2000" when its 2000 ms
// timer.device request, sent at its start, completes; on CTRL-C it prints
// "bye" and returns 0. For the test of scripted keys
// (key_script_test.cpp), which sets QOR_HOSTED_KEYS.
#include "timer_request.h"

#include <proto/exec.h>
#include <dos/dos.h>

#include <cstdio>

int main()
{
    TimerRequest timer;
    const int64_t start = timer.NowUs();
    timer.Send(2000);
    bool pending = true;
    const struct
    {
        uint32 mask;
        const char* name;
    } breaks[] = {
        {SIGBREAKF_CTRL_C, "CTRL-C"},
        {SIGBREAKF_CTRL_D, "CTRL-D"},
        {SIGBREAKF_CTRL_E, "CTRL-E"},
        {SIGBREAKF_CTRL_F, "CTRL-F"},
    };
    for (;;)
    {
        const uint32 got =
            IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F | timer.Bit());
        const long long ms = (timer.NowUs() - start) / 1000;
        if (pending && (got & timer.Bit()) && timer.Done())
        {
            timer.End();
            pending = false;
            std::printf("timer at %lld\n", ms);
        }
        for (const auto& b : breaks)
            if (got & b.mask)
                std::printf("%s at %lld\n", b.name, ms);
        std::fflush(stdout);
        if (got & SIGBREAKF_CTRL_C)
            break;
    }
    if (pending)
        timer.End();
    std::printf("bye\n");
    return 0;
}
