/* The distribution of back-to-back synchronous round trips: 100,000 of
   them (a quick run: 1,000), each timed on its own. A QOR_SyncMessageT
   built, sent, replied and destroyed per round trip, against the
   condition-variable ping-pong. Counters: p50_us, p99_us, p999_us, the
   longest run of slow round trips (over 25 us) in a row (slow_run), the
   share of slow ones (slow_share), and the meter's wall and CPU. */

#include "baselines.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <algorithm>
#include <vector>

namespace qor_bench {
namespace {

constexpr double kSlowUs = 25.0;

/* Times round_trip() count times and reports the distribution. */
template <typename RoundTrip>
void MeasureLatency(benchmark::State& state, RoundTrip&& round_trip)
{
    const size_t count = LoadSize(100000, 1000);
    std::vector<double> samples(count);
    for (auto _ : state)
    {
        Meter meter;
        for (size_t i = 0; i < count; ++i)
        {
            const uint64_t start = WallNs();
            round_trip();
            samples[i] = static_cast<double>(WallNs() - start) / 1e3;
        }
        meter.Report(state, static_cast<double>(count));
    }
    size_t run = 0, longest = 0, slow = 0;
    for (double us : samples)
    {
        run = us > kSlowUs ? run + 1 : 0;
        slow += us > kSlowUs;
        longest = std::max(longest, run);
    }
    state.counters["slow_run"] = static_cast<double>(longest);
    state.counters["slow_share"] = static_cast<double>(slow) / static_cast<double>(count);
    state.counters["p50_us"] = Percentile(samples, 50);
    state.counters["p99_us"] = Percentile(samples, 99);
    state.counters["p999_us"] = Percentile(samples, 99.9);
}

void BM_SyncLatency(benchmark::State& state)
{
    EchoThread worker;
    if (!CreateOrSkip(worker, "bench echo", state))
        return;
    MsgPort* port = worker.Port();
    MeasureLatency(state, [port] {
        SyncMsg message;
        message.Send(port);
    });
    worker.Destroy();
}
BENCHMARK(BM_SyncLatency)->Iterations(1)->UseRealTime();

void BM_CondvarLatency(benchmark::State& state)
{
    CondvarPair pair;
    MeasureLatency(state, [&pair] { pair.RoundTrip(); });
}
BENCHMARK(BM_CondvarLatency)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
