/* Many pairs: N pairs of tasks doing back-to-back round trips at once, N
   1, 2 and 4 times the usable CPUs (the affinity mask), for 0.5 s (a quick
   run: 20 ms). A qor++ client process sending QOR_SyncMessageT to its own
   QOR_Thread worker, against condition-variable ping-pong pairs of host
   threads. Counters: ops_per_s (round trips per second, all pairs),
   slowest_share (the slowest pair's round trips over the mean: 1 is fair),
   pairs, and the meter's CPU per round trip and context switches. */

#include "baselines.h"
#include "bench_support.h"
#include "crew.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace qor_bench {
namespace {

size_t PairCount(const benchmark::State& state)
{
    return static_cast<size_t>(state.range(0)) * UsableCpus();
}

/* Runs the crew's round for the load's time; the members count their
   round trips into counts until stop is set. */
void MeasurePairs(benchmark::State& state, Crew& crew, std::atomic<bool>& stop,
                  const std::vector<uint64_t>& counts)
{
    const auto duration = std::chrono::milliseconds(LoadSize(500, 20));
    for (auto _ : state)
    {
        stop.store(false);
        Meter meter;
        const uint64_t start = WallNs();
        crew.Go();
        std::this_thread::sleep_for(duration);
        stop.store(true);
        const double seconds = static_cast<double>(WallNs() - start) / 1e9;
        crew.AwaitDone();
        const uint64_t total = std::accumulate(counts.begin(), counts.end(), uint64_t{ 0 });
        meter.Report(state, static_cast<double>(total));
        state.counters["ops_per_s"] = static_cast<double>(total) / seconds;
        const double mean = static_cast<double>(total) / static_cast<double>(counts.size());
        const uint64_t slowest = *std::min_element(counts.begin(), counts.end());
        state.counters["slowest_share"] = mean > 0 ? static_cast<double>(slowest) / mean : 0.0;
        state.counters["pairs"] = static_cast<double>(counts.size());
    }
}

void BM_SyncPairs(benchmark::State& state)
{
    const size_t pairs = PairCount(state);
    std::vector<std::unique_ptr<EchoThread>> workers(pairs); /* slot i: client i's */
    std::vector<uint64_t> counts(pairs);
    std::atomic<bool> stop{ false };
    TaskCrew clients;
    const bool started = clients.Start(
        pairs,
        [&](size_t i) {
            MsgPort* port = workers[i]->Port();
            uint64_t n = 0;
            while (!stop.load(std::memory_order_relaxed))
            {
                SyncMsg message;
                message.Send(port);
                ++n;
            }
            counts[i] = n;
        },
        [&](size_t i) {
            workers[i] = std::make_unique<EchoThread>();
            if (workers[i]->Create("bench pair echo", 0, kStack) != nullptr)
                return true;
            workers[i].reset();
            return false;
        },
        [&](size_t i) {
            workers[i]->Destroy();
            workers[i].reset();
        });
    if (!started)
    {
        state.SkipWithError("the pairs could not be started");
        return;
    }
    MeasurePairs(state, clients, stop, counts);
    clients.Stop();
}
BENCHMARK(BM_SyncPairs)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime();

void BM_CondvarPairs(benchmark::State& state)
{
    const size_t pairs = PairCount(state);
    std::vector<std::unique_ptr<CondvarPair>> partners;
    for (size_t i = 0; i < pairs; ++i)
        partners.push_back(std::make_unique<CondvarPair>());
    std::vector<uint64_t> counts(pairs);
    std::atomic<bool> stop{ false };
    ThreadCrew clients;
    clients.Start(pairs, [&](size_t i) {
        uint64_t n = 0;
        while (!stop.load(std::memory_order_relaxed))
        {
            partners[i]->RoundTrip();
            ++n;
        }
        counts[i] = n;
    });
    MeasurePairs(state, clients, stop, counts);
    clients.Stop();
}
BENCHMARK(BM_CondvarPairs)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
