/* Timer wake-ups: how late each way of sleeping for 1, 5 and 20 ms
   wakes up. QOR_Timer's WaitWithTimeout (with a signal mask that nobody
   raises) and Delay, against std::this_thread::sleep_until and a direct
   condition-variable wait_until on the monotonic clock, and Delay against
   its platform twin, a timer request done by hand. Each iteration
   is one sleep; the counters median_us and p99_us are the overshoot past
   the requested duration, in microseconds, over the iterations of the
   run, and the meter's cpu_ns_per_op the process's CPU time per sleep. */

#include "bench_support.h"

#include <qor/qor_timer.h>

#include <benchmark/benchmark.h>

#include <devices/timer.h>
#include <exec/exectags.h>
#include <proto/exec.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qor_bench {
namespace {

using Clock = std::chrono::steady_clock;

/* Calls sleep(ms) per iteration and records the overshoot. */
template <typename Sleep>
void MeasureOvershoot(benchmark::State& state, Sleep&& sleep)
{
    const auto ms = static_cast<uint32>(state.range(0));
    std::vector<double> overshoot;
    overshoot.reserve(4096);
    Meter meter;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        sleep(start, ms);
        const auto end = Clock::now();
        const std::chrono::duration<double, std::micro> late = end - start - std::chrono::milliseconds(ms);
        overshoot.push_back(late.count());
    }
    meter.Report(state, static_cast<double>(state.iterations()));
    state.counters["median_us"] = Percentile(overshoot, 50);
    state.counters["p99_us"] = Percentile(overshoot, 99);
}

std::unique_ptr<QOR_Timer> MakeTimer(benchmark::State& state)
{
    try
    {
        return std::make_unique<QOR_Timer>();
    }
    catch (...)
    {
        state.SkipWithError("QOR_Timer could not be made");
        return nullptr;
    }
}

void BM_TimerWaitWithTimeout(benchmark::State& state)
{
    auto timer = MakeTimer(state);
    const int8 bit = IExec->AllocSignal(-1);
    if (timer == nullptr || bit < 0)
    {
        if (bit < 0)
            state.SkipWithError("no free signal bit");
        IExec->FreeSignal(bit);
        return;
    }
    const uint32 mask = 1UL << bit;
    MeasureOvershoot(state, [&](Clock::time_point, uint32 ms) { Keep(timer->WaitWithTimeout(mask, ms)); });
    IExec->FreeSignal(bit);
}
BENCHMARK(BM_TimerWaitWithTimeout)->Arg(1)->Arg(5)->Arg(20)->UseRealTime();

void BM_TimerDelay(benchmark::State& state)
{
    auto timer = MakeTimer(state);
    if (timer == nullptr)
        return;
    MeasureOvershoot(state, [&](Clock::time_point, uint32 ms) { timer->Delay(ms); });
}
BENCHMARK(BM_TimerDelay)->Arg(1)->Arg(5)->Arg(20)->UseRealTime();

/* The platform's twin of Delay: a timer request of the caller's own on a
   port of its own, opened once on UNIT_MICROHZ, DoIO'd with the delay. */
void BM_HandTimerDoIO(benchmark::State& state)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    auto* request = port == nullptr ? nullptr
                                    : static_cast<timerequest*>(IExec->AllocSysObjectTags(
                                          ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size,
                                          static_cast<uint32>(sizeof(timerequest)), TAG_DONE));
    if (request != nullptr && IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &request->tr_node, 0) == 0)
    {
        MeasureOvershoot(state, [request](Clock::time_point, uint32 ms) {
            request->tr_node.io_Command = TR_ADDREQUEST;
            request->tr_time.tv_sec = ms / 1000;
            request->tr_time.tv_usec = (ms % 1000) * 1000;
            IExec->DoIO(&request->tr_node);
        });
        IExec->CloseDevice(&request->tr_node);
    }
    else
        state.SkipWithError("timer.device could not be opened");
    if (request != nullptr)
        IExec->FreeSysObject(ASOT_IOREQUEST, request);
    if (port != nullptr)
        IExec->FreeSysObject(ASOT_PORT, port);
}
BENCHMARK(BM_HandTimerDoIO)->Arg(1)->Arg(5)->Arg(20)->UseRealTime();

void BM_SleepUntil(benchmark::State& state)
{
    MeasureOvershoot(state, [](Clock::time_point start, uint32 ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    });
}
BENCHMARK(BM_SleepUntil)->Arg(1)->Arg(5)->Arg(20)->UseRealTime();

/* The waiter's own timed wait, as a hand-written timer would end: nobody
   notifies, the deadline ends it. */
void BM_CondvarWaitUntil(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    MeasureOvershoot(state, [&](Clock::time_point start, uint32 ms) {
        std::unique_lock lock(mutex);
        Keep(cv.wait_until(lock, start + std::chrono::milliseconds(ms), [&] { return woken; }));
    });
}
BENCHMARK(BM_CondvarWaitUntil)->Arg(1)->Arg(5)->Arg(20)->UseRealTime();

} // namespace
} // namespace qor_bench
