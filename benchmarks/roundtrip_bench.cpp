/* Round trips between two tasks: a synchronous message (Send + Reply), a
   Signal/Wait ping-pong, and the hand-written baseline for both, a
   mutex + condition-variable ping-pong between two host threads. Each
   iteration is one full round trip, measured in wall time; cpu_ns_per_op
   is the process's CPU time per round trip. */

#include "baselines.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <dos/dos.h>
#include <proto/exec.h>

namespace qor_bench {
namespace {

/* Send + Reply of a QOR_SyncMessageT, built and destroyed per round trip
   as the library is used: the message makes its own reply port. */
void BM_SyncSendReply(benchmark::State& state)
{
    EchoThread worker;
    if (!CreateOrSkip(worker, "bench echo", state))
        return;
    MsgPort* port = worker.Port();
    Payload i = 0;
    Meter meter;
    for (auto _ : state)
    {
        SyncMsg message;
        message.GetData() = ++i;
        message.Send(port);
    }
    meter.Report(state, static_cast<double>(state.iterations()));
    worker.Destroy();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncSendReply)->UseRealTime();

/* The worker of the ping-pong: waits for its bit, answers with the
   controller's bit. */
class PongThread : public QOR_Thread
{
public:
    PongThread(Task* controller, uint32 controller_mask)
        : m_Controller(controller), m_ControllerMask(controller_mask)
    {
    }
    PongThread(const PongThread&) = delete;
    PongThread& operator=(const PongThread&) = delete;

    uint32 Mask() const { return m_Mask; }

protected:
    bool OnEntry() override
    {
        m_Bit = IExec->AllocSignal(-1);
        m_Mask = m_Bit < 0 ? 0 : 1UL << m_Bit;
        return m_Bit >= 0;
    }
    void Run() override
    {
        for (;;)
        {
            const uint32 received = IExec->Wait(m_Mask | SIGBREAKF_CTRL_C);
            if (received & SIGBREAKF_CTRL_C)
                return;
            IExec->Signal(m_Controller, m_ControllerMask);
        }
    }
    void OnExit() override
    {
        IExec->FreeSignal(m_Bit);
        m_Bit = -1;
    }

private:
    Task* const m_Controller;
    const uint32 m_ControllerMask;
    int8 m_Bit = -1;   /* the worker's bit: written in the worker */
    uint32 m_Mask = 0; /* published by the start report */
};

/* Signal to the worker, Wait for its answer. */
void BM_SignalWaitPingPong(benchmark::State& state)
{
    const int8 bit = IExec->AllocSignal(-1);
    if (bit < 0)
    {
        state.SkipWithError("no free signal bit");
        return;
    }
    const uint32 mask = 1UL << bit;
    {
        PongThread worker(IExec->FindTask(nullptr), mask);
        if (worker.Create("bench pong", 0, kStack) == nullptr)
            state.SkipWithError("Create failed");
        else
        {
            const uint32 worker_mask = worker.Mask();
            Meter meter;
            for (auto _ : state)
            {
                worker.Signal(worker_mask);
                IExec->Wait(mask);
            }
            meter.Report(state, static_cast<double>(state.iterations()));
            worker.Destroy();
        }
    }
    IExec->SetSignal(0, mask);
    IExec->FreeSignal(bit);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignalWaitPingPong)->UseRealTime();

/* The baseline: a careful mutex + condition-variable ping-pong. */
void BM_CondvarPingPong(benchmark::State& state)
{
    CondvarPair pair;
    Meter meter;
    for (auto _ : state)
        pair.RoundTrip();
    meter.Report(state, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

} // namespace
} // namespace qor_bench
