/* Many creators: 8 tasks at once each starting and stopping threads one
   after another, kPerCreator per round. QOR_Thread Create + Destroy of an
   idle thread from 8 qor++ processes, against 8 host threads each taking a
   std::thread through the start handshake, the stop request and join. The
   meter's ops_per_s is threads per second, cpu_ns_per_op the process's CPU
   time per thread. */

#include "baselines.h"
#include "bench_support.h"
#include "crew.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace qor_bench {
namespace {

constexpr size_t kCreators = 8;
constexpr size_t kPerCreator = 32;

double Threads(const benchmark::State& state)
{
    return static_cast<double>(state.iterations() * kCreators * kPerCreator);
}

void BM_CreatorsQorThread(benchmark::State& state)
{
    TaskCrew creators;
    std::atomic<bool> failed{false};
    if (!creators.Start(kCreators, [&failed](size_t) {
            IdleThread thread;
            for (size_t i = 0; i < kPerCreator; ++i)
            {
                if (thread.Create("bench idle", 0, kStack) == nullptr)
                {
                    failed.store(true);
                    return;
                }
                thread.Destroy();
            }
        }))
    {
        state.SkipWithError("the creators could not be started");
        return;
    }
    Meter meter;
    for (auto _ : state)
        creators.Round();
    meter.Report(state, Threads(state));
    creators.Stop();
    if (failed.load())
        state.SkipWithError("Create failed");
    state.SetItemsProcessed(static_cast<int64_t>(Threads(state)));
}
BENCHMARK(BM_CreatorsQorThread)->UseRealTime();

void BM_CreatorsStdThread(benchmark::State& state)
{
    std::unique_ptr<Handshake[]> handshakes(new Handshake[kCreators]);
    ThreadCrew creators;
    creators.Start(kCreators, [&](size_t i) {
        for (size_t n = 0; n < kPerCreator; ++n)
            StdThreadCycle(handshakes[i]);
    });
    Meter meter;
    for (auto _ : state)
        creators.Round();
    meter.Report(state, Threads(state));
    creators.Stop();
    state.SetItemsProcessed(static_cast<int64_t>(Threads(state)));
}
BENCHMARK(BM_CreatorsStdThread)->UseRealTime();

} // namespace
} // namespace qor_bench
