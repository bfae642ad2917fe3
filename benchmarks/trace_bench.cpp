/* qor_trace_benchmarks: the cost of the trace's emit points
   (QOR_HOSTED_TRACE), off and on, in host mode.

   BM_TraceEmit/0 is an emit point with tracing off (one relaxed load);
   BM_TraceEmit/1 the same with tracing on: an event into the calling
   thread's own lane, from 1 and from 4 threads at once (no shared lock:
   the per-event cost stays the same but for the one atomic count of the
   emission order). BM_TraceSignalSelf/0 and /1 are a whole hooked call,
   Signal to the calling task and SetSignal to clear it, off and on.

   Tracing is switched on here by hand, with lanes large enough that no
   event is dropped during a run; nothing is written at the end. */

#include "src/schedule/program_time.h"
#include "src/trace/trace.h"
#include "src/trace/trace_lanes.h"

#include <benchmark/benchmark.h>

#include <dos/dos.h>
#include <proto/exec.h>

namespace {

using namespace hosted::detail;

constexpr int64_t kIterations = 100000;

void SetTracing(bool on)
{
    static const bool configured = [] {
        ConfigureTraceLanes(1u << 23, ProgramNowNs, ProgramStartNs(), false);
        return true;
    }();
    (void)configured;
    g_tracing.store(on, std::memory_order_relaxed);
}

void BM_TraceEmit(benchmark::State& state)
{
    if (state.thread_index() == 0)
        SetTracing(state.range(0) != 0);
    int key = 0;
    for (auto _ : state)
        TraceFlowFrom(TraceFlow::Signal, "Signal", &key, 0x1000);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        SetTracing(false);
}
BENCHMARK(BM_TraceEmit)->Arg(0)->Arg(1)->Iterations(kIterations)->Threads(1)->Threads(4)->UseRealTime();

void BM_TraceSignalSelf(benchmark::State& state)
{
    SetTracing(state.range(0) != 0);
    Task* me = IExec->FindTask(nullptr);
    for (auto _ : state)
    {
        IExec->Signal(me, SIGBREAKF_CTRL_F);
        IExec->SetSignal(0, SIGBREAKF_CTRL_F);
    }
    state.SetItemsProcessed(state.iterations());
    SetTracing(false);
}
BENCHMARK(BM_TraceSignalSelf)->Arg(0)->Arg(1)->Iterations(kIterations)->UseRealTime();

} // namespace
