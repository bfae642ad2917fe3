/* Fan-in: 8 tasks sending small heap-allocated messages to one receiver at
   once. An iteration is a round of kPerSender messages from each sender,
   then a fence from main that returns once the receiver has taken them
   all. QOR_AsyncMessageT from 8 qor++ processes to one port, against 8
   host threads pushing to the mutex + std::deque + condition-variable
   queue. The meter's ops_per_s is messages per second, cpu_ns_per_op the
   process's CPU time per message. */

#include "baselines.h"
#include "bench_support.h"
#include "crew.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

namespace qor_bench {
namespace {

constexpr size_t kSenders = 8;
constexpr size_t kPerSender = 4096;

Payload ExpectedSum(uint64_t rounds)
{
    return static_cast<Payload>(rounds * kSenders * kPerSender);
}

void BM_FanInAsync(benchmark::State& state)
{
    EchoThread worker;
    TaskCrew senders;
    if (!CreateOrSkip(worker, "bench fan-in sink", state))
        return;
    MsgPort* port = worker.Port();
    if (!senders.Start(kSenders, [port](size_t) {
            for (size_t i = 0; i < kPerSender; ++i)
                (new AsyncMsg(1))->Send(port);
        }))
        state.SkipWithError("the senders could not be started");
    else
    {
        Meter meter;
        for (auto _ : state)
        {
            senders.Round();
            SyncMsg fence;
            fence.Send(port);
        }
        meter.Report(state, static_cast<double>(state.iterations() * kSenders * kPerSender));
        if (worker.Sum() != ExpectedSum(state.iterations()))
            state.SkipWithError("the receiver lost messages");
    }
    senders.Stop();
    worker.Destroy();
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
}
BENCHMARK(BM_FanInAsync)->UseRealTime();

void BM_FanInDeque(benchmark::State& state)
{
    DequeSink sink;
    ThreadCrew senders;
    senders.Start(kSenders, [&sink](size_t) {
        for (size_t i = 0; i < kPerSender; ++i)
            sink.Send(1);
    });
    Meter meter;
    for (auto _ : state)
    {
        senders.Round();
        sink.Fence();
    }
    meter.Report(state, static_cast<double>(state.iterations() * kSenders * kPerSender));
    senders.Stop();
    if (sink.Sum() != ExpectedSum(state.iterations()))
        state.SkipWithError("the consumer lost messages");
    state.SetItemsProcessed(state.iterations() * kSenders * kPerSender);
}
BENCHMARK(BM_FanInDeque)->UseRealTime();

} // namespace
} // namespace qor_bench
