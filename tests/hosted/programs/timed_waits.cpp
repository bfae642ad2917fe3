// Waits on timer.device and tells how long each wait took in system time
// (GetSysTime before and after, in microseconds) and how long all of them
// took in the host's real time, for the test of virtual time
// (virtual_time_test.cpp). Prints:
//   sequential A B C   three 1500 ms waits, one after the other
//   overlapping A B    a 1500 ms and a 2250 ms request sent together:
//                      when each one completed, from their sending
//   partner A main B   a 1500 ms wait of a second task "partner" and,
//                      meanwhile, a 700 ms wait of main
//   real MS            the real milliseconds all of this took
#include "timer_request.h"

#include <proto/dos.h>
#include <dos/dos.h>

#include <cstdio>
#include <time.h>

namespace {

Task* g_main = nullptr;
int64_t g_partner_us = 0;

int64_t RealMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void Partner()
{
    {
        TimerRequest timer;
        const int64_t before = timer.NowUs();
        timer.Wait(1500);
        g_partner_us = timer.NowUs() - before;
    }
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

} // namespace

int main()
{
    g_main = IExec->FindTask(nullptr);
    const int64_t real_start = RealMs();
    TimerRequest timer, other;

    std::printf("sequential");
    for (int i = 0; i < 3; ++i)
    {
        const int64_t before = timer.NowUs();
        timer.Wait(1500);
        std::printf(" %lld", static_cast<long long>(timer.NowUs() - before));
    }
    std::printf("\n");

    {
        const int64_t sent = timer.NowUs();
        timer.Send(1500);
        other.Send(2250);
        int64_t first = -1, second = -1;
        while (first < 0 || second < 0)
        {
            const uint32 got = IExec->Wait(timer.Bit() | other.Bit());
            if ((got & timer.Bit()) && first < 0 && timer.Done())
                first = timer.NowUs() - sent;
            if ((got & other.Bit()) && second < 0 && other.Done())
                second = timer.NowUs() - sent;
        }
        timer.End();
        other.End();
        std::printf("overlapping %lld %lld\n", static_cast<long long>(first), static_cast<long long>(second));
    }

    if (!IDOS->CreateNewProcTags(NP_Name, "partner", NP_Entry, Partner, NP_Child, TRUE, TAG_DONE))
        return 2;
    const int64_t before = timer.NowUs();
    timer.Wait(700);
    const int64_t main_us = timer.NowUs() - before;
    IExec->Wait(SIGBREAKF_CTRL_F);
    std::printf("partner %lld main %lld\n", static_cast<long long>(g_partner_us), static_cast<long long>(main_us));
    std::printf("real %lld\n", static_cast<long long>(RealMs() - real_start));
    return 0;
}
