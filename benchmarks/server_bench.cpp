/* A server that works 30 us (a busy loop) on each request, and 1 or 4
   clients doing synchronous requests back to back. An iteration is a round
   of kRequests requests from each client. QOR_SyncMessageT from qor++
   client processes to a QOR_Thread server, against host threads calling a
   server thread through the mutex + std::deque + condition-variable queue
   and a latch per client. The meter's wall_ms and cpu_ms (process CPU)
   are compared; cpu_ns_per_op is per request. */

#include "baselines.h"
#include "bench_support.h"
#include "crew.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <memory>

namespace qor_bench {
namespace {

constexpr uint64_t kWorkNs = 30000;
constexpr size_t kRequests = 64;

size_t Requests(const benchmark::State& state)
{
    return static_cast<size_t>(state.iterations()) * static_cast<size_t>(state.range(0)) * kRequests;
}

void BM_SyncServer(benchmark::State& state)
{
    EchoThread server(kWorkNs);
    if (!CreateOrSkip(server, "bench server", state))
        return;
    MsgPort* port = server.Port();
    TaskCrew clients;
    if (!clients.Start(static_cast<size_t>(state.range(0)), [port](size_t) {
            for (size_t i = 0; i < kRequests; ++i)
            {
                SyncMsg request;
                request.Send(port);
            }
        }))
        state.SkipWithError("the clients could not be started");
    else
    {
        Meter meter;
        for (auto _ : state)
            clients.Round();
        meter.Report(state, static_cast<double>(Requests(state)));
    }
    clients.Stop();
    server.Destroy();
    state.SetItemsProcessed(static_cast<int64_t>(Requests(state)));
}
BENCHMARK(BM_SyncServer)->Arg(1)->Arg(4)->UseRealTime();

void BM_CondvarServer(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    // The latches outlive the server: its last Open may still be notifying
    // when the client it woke has returned.
    std::unique_ptr<Latch[]> replies(new Latch[count]);
    CondvarServer server(kWorkNs);
    ThreadCrew clients;
    clients.Start(count, [&](size_t i) {
        for (size_t r = 0; r < kRequests; ++r)
            server.Call(replies[i]);
    });
    Meter meter;
    for (auto _ : state)
        clients.Round();
    meter.Report(state, static_cast<double>(Requests(state)));
    clients.Stop();
    state.SetItemsProcessed(static_cast<int64_t>(Requests(state)));
}
BENCHMARK(BM_CondvarServer)->Arg(1)->Arg(4)->UseRealTime();

} // namespace
} // namespace qor_bench
