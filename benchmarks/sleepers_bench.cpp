/* Many sleepers: 1,000 tasks (a quick run: 100) each in a loop of 50 ms
   timed waits that nothing else ends, watched for 3 s (a quick run:
   0.1 s) once they have settled. QOR_Timer::WaitWithTimeout in 1,000 qor++ processes, against
   condition_variable::wait_for in 1,000 host threads. Counters: the
   meter's cpu_ms (process CPU over the watched time) and cpu_share (that
   over the wall time), late_p50_us and late_p99_us (how late each wait
   ended, over all waits of the run). */

#include "bench_support.h"
#include "crew.h"

#include <qor/qor_timer.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qor_bench {
namespace {

size_t Sleepers()
{
    return LoadSize(1000, 100);
}
constexpr uint32 kWaitMs = 50;

/* Waits of one sleeper: how late each ended, in us. */
using Lateness = std::vector<double>;

double LateUs(uint64_t start_ns)
{
    return static_cast<double>(WallNs() - start_ns) / 1e3 - kWaitMs * 1000.0;
}

void MeasureSleepers(benchmark::State& state, Crew& crew, std::atomic<bool>& stop, std::vector<Lateness>& lateness)
{
    const auto settle = std::chrono::milliseconds(LoadSize(300, 50));
    const auto watch = std::chrono::milliseconds(LoadSize(3000, 100));
    for (auto _ : state)
    {
        stop.store(false);
        crew.Go();
        std::this_thread::sleep_for(settle);
        Meter meter;
        std::this_thread::sleep_for(watch);
        meter.Report(state, 0);
        stop.store(true);
        crew.AwaitDone();
    }
    std::vector<double> all;
    for (const Lateness& one : lateness)
        all.insert(all.end(), one.begin(), one.end());
    state.counters["cpu_share"] = state.counters["cpu_ms"] / state.counters["wall_ms"];
    state.counters["late_p50_us"] = Percentile(all, 50);
    state.counters["late_p99_us"] = Percentile(all, 99);
    state.counters["waits"] = static_cast<double>(all.size());
}

void BM_SleepersQorTimer(benchmark::State& state)
{
    std::vector<std::unique_ptr<QOR_Timer>> timers(Sleepers()); /* slot i: sleeper i's */
    std::vector<Lateness> lateness(Sleepers());
    std::atomic<bool> stop{false};
    TaskCrew sleepers;
    const bool started = sleepers.Start(
        Sleepers(),
        [&](size_t i) {
            while (!stop.load(std::memory_order_relaxed))
            {
                const uint64_t start = WallNs();
                timers[i]->WaitWithTimeout(0, kWaitMs);
                lateness[i].push_back(LateUs(start));
            }
        },
        [&](size_t i) {
            try
            {
                timers[i] = std::make_unique<QOR_Timer>();
            }
            catch (...)
            {
                return false;
            }
            lateness[i].reserve(128);
            return true;
        },
        [&](size_t i) { timers[i].reset(); });
    if (!started)
    {
        state.SkipWithError("the sleepers could not be started");
        return;
    }
    MeasureSleepers(state, sleepers, stop, lateness);
    sleepers.Stop();
}
BENCHMARK(BM_SleepersQorTimer)->Iterations(1)->UseRealTime();

void BM_SleepersWaitFor(benchmark::State& state)
{
    std::vector<Lateness> lateness(Sleepers());
    for (Lateness& one : lateness)
        one.reserve(128);
    std::atomic<bool> stop{false};
    ThreadCrew sleepers;
    sleepers.Start(Sleepers(), [&](size_t i) {
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock lock(mutex);
        while (!stop.load(std::memory_order_relaxed))
        {
            const uint64_t start = WallNs();
            cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return stop.load(); });
            lateness[i].push_back(LateUs(start));
        }
    });
    MeasureSleepers(state, sleepers, stop, lateness);
    sleepers.Stop();
}
BENCHMARK(BM_SleepersWaitFor)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
