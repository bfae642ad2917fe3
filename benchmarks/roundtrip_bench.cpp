/* Round trips between two tasks: a synchronous message (Send + Reply), a
   Signal/Wait ping-pong, and the hand-written baseline for both, a
   mutex + condition-variable ping-pong between two host threads. Each
   iteration is one full round trip, measured in wall time; cpu_ns_per_op
   is the process's CPU time per round trip. */

#include "baselines.h"
#include "bench_support.h"
#include "platform_twins.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <pthread.h>

#include <dos/dos.h>
#include <proto/exec.h>

namespace qor_bench {
namespace {

/* Send + Reply of a QOR_SyncMessageT, built and destroyed per round trip
   as the library is used: the message makes its own reply port. Its
   platform twin is BM_HandPutWaitReply. */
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

/* The platform's twin of BM_SyncSendReply, the same work by hand: a reply
   port made per round trip (as QOR_SyncMessageT makes its own), a
   hand-built message, PutMsg, WaitPort + GetMsg for the reply, the port
   freed; the server replies with ReplyMsg. Argument 1: the reply port is
   made once and kept, as a program that sends from one place would; the
   gap between the two is what the library's port per message costs. */
void BM_HandPutWaitReply(benchmark::State& state)
{
    const bool keep_port = state.range(0) != 0;
    HandServer server;
    if (!server.Ready() || !server.Start("bench hand echo"))
    {
        state.SkipWithError("the hand-made server could not be started");
        return;
    }
    MsgPort* port = server.Port();
    MsgPort* kept = keep_port ? static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr)) : nullptr;
    Payload i = 0;
    Meter meter;
    for (auto _ : state)
    {
        MsgPort* reply = kept != nullptr ? kept : static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        if (reply == nullptr)
        {
            state.SkipWithError("no reply port");
            break;
        }
        HandMsg message;
        BuildHandMsg(message, ++i, reply);
        IExec->PutMsg(port, &message.msg);
        IExec->WaitPort(reply);
        IExec->GetMsg(reply);
        if (kept == nullptr)
            IExec->FreeSysObject(ASOT_PORT, reply);
    }
    meter.Report(state, static_cast<double>(state.iterations()));
    if (kept != nullptr)
        IExec->FreeSysObject(ASOT_PORT, kept);
    server.Stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandPutWaitReply)->Arg(0)->Arg(1)->UseRealTime();

/* The worker of the ping-pong: waits for its bit, answers with the
   controller's bit. */
class PongThread : public QOR_Thread
{
public:
    PongThread(Task* controller, uint32 controller_mask) : m_Controller(controller), m_ControllerMask(controller_mask)
    {}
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

constexpr uint64_t kStopTurn = ~uint64_t{0};

/* A count that two threads hand back and forth through one cache line,
   each spinning on it: a round trip is two transfers of the line and
   nothing else. One side calls Ping, the other Answer. Where both share
   one CPU, each side yields after every look, since the other can only
   answer once it runs. */
class LinePingPong
{
public:
    explicit LinePingPong(bool yield_each_look) : m_YieldEachLook(yield_each_look) {}
    LinePingPong(const LinePingPong&) = delete;
    LinePingPong& operator=(const LinePingPong&) = delete;

    /* One round trip. */
    void Ping()
    {
        m_Turn.store(m_Next, std::memory_order_release);
        Await(m_Next + 1);
        m_Next += 2;
    }
    /* Answers until Stop. */
    void Answer()
    {
        for (uint64_t n = 1; Await(n); n += 2)
            m_Turn.store(n + 1, std::memory_order_release);
    }
    void Stop() { m_Turn.store(kStopTurn, std::memory_order_release); }

private:
    // Waits until the count is value or the stop value; false on stop.
    bool Await(uint64_t value)
    {
        for (unsigned looks = 1;; ++looks)
        {
            const uint64_t now = m_Turn.load(std::memory_order_acquire);
            if (now == value)
                return true;
            if (now == kStopTurn)
                return false;
            if (m_YieldEachLook || looks % 4096 == 0)
                std::this_thread::yield();
        }
    }

    alignas(64) std::atomic<uint64_t> m_Turn{0};
    uint64_t m_Next = 1; /* the pinging side's */
    const bool m_YieldEachLook;
};

/* The floor under every round trip between two CPUs: the cache-line
   ping-pong between two host threads placed by the host's scheduler. No
   goal holds it; it shows what the host gives at the time. */
void BM_CacheLinePingPong(benchmark::State& state)
{
    LinePingPong line(UsableCpus() < 2);
    std::thread answerer([&line] { line.Answer(); });
    Meter meter;
    for (auto _ : state)
        line.Ping();
    meter.Report(state, static_cast<double>(state.iterations()));
    line.Stop();
    answerer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLinePingPong)->UseRealTime();

/* The same ping-pong with its two threads pinned to each pair of the
   usable CPUs (of the first 8) in turn: fastest_ns and slowest_ns are the
   round trips of the best and the worst pair. On a virtual machine the
   host places its CPUs as it likes and moves them about, and the time of
   a line's transfer between two of them changes with it (by 5 times,
   seen here); a round trip between two tasks follows the pair they run
   on. One iteration; skipped with fewer than two CPUs. */
void BM_CpuPairsLinePingPong(benchmark::State& state)
{
    std::vector<int> cpus = UsableCpuList();
    if (cpus.size() > 8)
        cpus.resize(8);
    if (cpus.size() < 2)
    {
        state.SkipWithError("one CPU: no pairs");
        return;
    }
    constexpr int kRoundTrips = 20000;
    auto pin = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    };
    std::vector<double> per_pair;
    for (auto _ : state)
        for (size_t a = 0; a < cpus.size(); ++a)
            for (size_t b = a + 1; b < cpus.size(); ++b)
            {
                LinePingPong line(false);
                double ns = 0;
                std::thread answerer([&] {
                    pin(cpus[b]);
                    line.Answer();
                });
                std::thread pinger([&] {
                    pin(cpus[a]);
                    line.Ping(); // both sides are up
                    const auto start = std::chrono::steady_clock::now();
                    for (int i = 0; i < kRoundTrips; ++i)
                        line.Ping();
                    ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                    line.Stop();
                });
                pinger.join();
                answerer.join();
                per_pair.push_back(ns / kRoundTrips);
            }
    state.counters["fastest_ns"] = *std::min_element(per_pair.begin(), per_pair.end());
    state.counters["slowest_ns"] = *std::max_element(per_pair.begin(), per_pair.end());
}
BENCHMARK(BM_CpuPairsLinePingPong)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
