/* Many pairs: N pairs of tasks doing back-to-back round trips at once, N
   1, 2 and 4 times the usable CPUs (the affinity mask), for 0.5 s (a quick
   run: 20 ms). A qor++ client process sending QOR_SyncMessageT to its own
   QOR_Thread worker, against condition-variable ping-pong pairs of host
   threads. Counters: ops_per_s (round trips per second, all pairs),
   slowest_share (the slowest pair's round trips over the mean: 1 is fair),
   moves_per_kop (how often a client found itself on another CPU than at its
   last round trip, per 1,000 round trips), pairs, and the meter's CPU per
   round trip and context switches. */

#include "baselines.h"
#include "bench_support.h"
#include "crew.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sched.h>
#include <thread>
#include <vector>

namespace qor_bench {
namespace {

size_t PairCount(const benchmark::State& state)
{
    return static_cast<size_t>(state.range(0)) * UsableCpus();
}

/* What one client counted: round trips, and changes of its CPU. */
struct ClientCount
{
    uint64_t trips = 0;
    uint64_t moves = 0;
};

/* Runs round_trip until stop is set, into count (the client's own). */
template <typename RoundTrip>
void RunClient(const std::atomic<bool>& stop, ClientCount& count, RoundTrip&& round_trip)
{
    ClientCount n;
    int cpu = sched_getcpu();
    while (!stop.load(std::memory_order_relaxed))
    {
        round_trip();
        ++n.trips;
        const int now = sched_getcpu();
        n.moves += now != cpu;
        cpu = now;
    }
    count = n;
}

/* Runs the crew's round for the load's time; the members count their
   round trips into counts until stop is set. */
void MeasurePairs(benchmark::State& state, Crew& crew, std::atomic<bool>& stop, const std::vector<ClientCount>& counts)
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
        uint64_t total = 0, moves = 0, slowest = UINT64_MAX;
        for (const ClientCount& count : counts)
        {
            total += count.trips;
            moves += count.moves;
            slowest = std::min(slowest, count.trips);
        }
        meter.Report(state, static_cast<double>(total));
        state.counters["ops_per_s"] = static_cast<double>(total) / seconds;
        const double mean = static_cast<double>(total) / static_cast<double>(counts.size());
        state.counters["slowest_share"] = mean > 0 ? static_cast<double>(slowest) / mean : 0.0;
        state.counters["moves_per_kop"] =
            total > 0 ? 1000.0 * static_cast<double>(moves) / static_cast<double>(total) : 0.0;
        state.counters["pairs"] = static_cast<double>(counts.size());
    }
}

void BM_SyncPairs(benchmark::State& state)
{
    const size_t pairs = PairCount(state);
    std::vector<std::unique_ptr<EchoThread>> workers(pairs); /* slot i: client i's */
    std::vector<ClientCount> counts(pairs);
    std::atomic<bool> stop{false};
    TaskCrew clients;
    const bool started = clients.Start(
        pairs,
        [&](size_t i) {
            MsgPort* port = workers[i]->Port();
            RunClient(stop, counts[i], [port] {
                SyncMsg message;
                message.Send(port);
            });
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
    std::vector<ClientCount> counts(pairs);
    std::atomic<bool> stop{false};
    ThreadCrew clients;
    clients.Start(pairs,
                  [&](size_t i) { RunClient(stop, counts[i], [&partner = *partners[i]] { partner.RoundTrip(); }); });
    MeasurePairs(state, clients, stop, counts);
    clients.Stop();
}
BENCHMARK(BM_CondvarPairs)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
