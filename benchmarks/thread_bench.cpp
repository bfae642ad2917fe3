/* Starting and stopping a thread: QOR_Thread's Create (which returns once
   the process reports its start) + Destroy (CTRL-C, then the join),
   against pthread_create with the same start handshake, a stop request
   and pthread_join, and against its platform twin, CreateNewProcTags with
   a signal handshake written by hand. Each reports its CPU and context
   switches per cycle (Meter): the switches are where a lock convoy
   shows. */

#include "baselines.h"
#include "bench_support.h"
#include "platform_twins.h"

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
    Meter meter;
    for (auto _ : state)
    {
        if (thread.Create("bench idle", 0, kStack) == nullptr)
        {
            state.SkipWithError("Create failed");
            break;
        }
        thread.Destroy();
    }
    meter.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadCreateDestroy)->UseRealTime();

/* The platform's twin of BM_ThreadCreateDestroy: CreateNewProcTags, the
   child's start signal, CTRL-C, the join on the child's semaphore. */
void BM_HandProcessCycle(benchmark::State& state)
{
    HandProcess process;
    if (!process.Ready())
    {
        state.SkipWithError("no signal bit or semaphore");
        return;
    }
    Meter meter;
    for (auto _ : state)
    {
        if (!process.Start("bench hand idle"))
        {
            state.SkipWithError("CreateNewProcTags failed");
            break;
        }
        process.Stop();
    }
    meter.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandProcessCycle)->UseRealTime();

void BM_PthreadCreateJoin(benchmark::State& state)
{
    Handshake h;
    Meter meter;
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
    meter.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PthreadCreateJoin)->UseRealTime();

} // namespace
} // namespace qor_bench
