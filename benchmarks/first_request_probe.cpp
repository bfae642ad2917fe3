/* A fresh process's timer.device requests: how late the first
   QOR_Timer::Delay(10) of a program returns, and the later ones.
   first_request_bench.cpp runs it as a child, once per sample, since only
   a new process has a first request. Prints one line:
   "first_us F later_us L": the first Delay's lateness and the median of
   the next ones', in microseconds of the host's monotonic clock. The
   lateness is the wall time a Delay takes past what it asks of the wall
   clock: 10 ms, or none under virtual time (QOR_HOSTED_TIME=virtual),
   where the clock jumps to the deadline. */

#include <qor/qor_timer.h>

#include <algorithm>
#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

int main()
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRequests = 6;
    constexpr unsigned kMs = 10;
    const char* time = getenv("QOR_HOSTED_TIME");
    const double asked_us = time && strcmp(time, "virtual") == 0 ? 0.0 : kMs * 1000.0;
    QOR_Timer timer;
    std::vector<double> late;
    for (int i = 0; i < kRequests; ++i)
    {
        const auto start = Clock::now();
        timer.Delay(kMs);
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        late.push_back(took.count() - asked_us);
    }
    std::vector<double> later(late.begin() + 1, late.end());
    std::nth_element(later.begin(), later.begin() + later.size() / 2, later.end());
    printf("first_us %.1f later_us %.1f\n", late[0], later[later.size() / 2]);
    return 0;
}
