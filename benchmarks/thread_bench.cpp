/* Starting and stopping a thread: QOR_Thread's Create (which returns once
   the process reports its start) + Destroy (CTRL-C, then the join),
   against pthread_create with the same start handshake, a stop request
   and pthread_join. */

#include "baselines.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <pthread.h>

namespace qor_bench {
namespace {

/* One thread object, started and stopped once per iteration. */
void BM_ThreadCreateDestroy(benchmark::State& state)
{
    IdleThread thread;
    for (auto _ : state)
    {
        if (thread.Create("bench idle", 0, kStack) == nullptr)
        {
            state.SkipWithError("Create failed");
            break;
        }
        thread.Destroy();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadCreateDestroy)->UseRealTime();

void BM_PthreadCreateJoin(benchmark::State& state)
{
    Handshake h;
    for (auto _ : state)
    {
        h.started = false;
        h.stop = false;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, HandshakeEntry, &h) != 0)
        {
            state.SkipWithError("pthread_create failed");
            break;
        }
        {
            std::unique_lock lock(h.mutex);
            h.cv.wait(lock, [&] { return h.started; });
            h.stop = true;
        }
        h.cv.notify_all();
        pthread_join(thread, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PthreadCreateJoin)->UseRealTime();

} // namespace
} // namespace qor_bench
