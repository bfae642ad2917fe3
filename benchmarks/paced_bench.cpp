/* A paced stream: one small heap-allocated message every 30 us (20,000 of
   them; a quick run: 300), and what the receiver spends on it: its own thread CPU time from a fence before the
   stream to a fence after it. QOR_AsyncMessageT to a QOR_Thread worker,
   against the mutex + std::deque + condition-variable queue. Counters:
   recv_cpu_share (receiver CPU / wall time), recv_cpu_ns_per_op, the
   meter's wall and process CPU, and ops_per_s, the pace achieved. */

#include "baselines.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace qor_bench {
namespace {

constexpr uint64_t kPeriodNs = 30000;

/* Waits for the next slot of a fixed period. A timed sleep wakes tens of
   microseconds late on a virtual machine, more than the period, so the
   pacer sleeps (with the thread's timer slack at its smallest) only while
   the slot is more than kSleepMargin away and spins on sched_yield for the
   rest: the sender's CPU goes to the receiver whenever it can run, also on
   one CPU. A sender that fell more than a period behind starts a new
   schedule instead of sending a burst. */
class Pacer
{
public:
    explicit Pacer(uint64_t period_ns) : m_Period(period_ns), m_Slack(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0))
    {
        prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        m_Next = WallNs();
    }
    ~Pacer() { prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_Slack), 0, 0, 0); }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    void Next()
    {
        m_Next += m_Period;
        const uint64_t now = WallNs();
        if (now > m_Next + m_Period)
        {
            m_Next = now;
            return;
        }
        if (m_Next > now + kSleepMargin)
        {
            const uint64_t wake = m_Next - kSleepMargin;
            timespec at{static_cast<time_t>(wake / 1000000000ULL), static_cast<long>(wake % 1000000000ULL)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0)
            {}
        }
        while (WallNs() < m_Next)
            sched_yield();
    }

private:
    static constexpr uint64_t kSleepMargin = 100000;

    const uint64_t m_Period;
    const long m_Slack;
    uint64_t m_Next;
};

/* Sends count paced messages through send between two fences; fence()
   returns the receiver's CPU time at that fence. */
template <typename Send, typename Fence>
void MeasurePaced(benchmark::State& state, Send&& send, Fence&& fence)
{
    const size_t count = LoadSize(20000, 300);
    for (auto _ : state)
    {
        const uint64_t cpu_before = fence();
        Meter meter;
        const uint64_t wall_before = WallNs();
        {
            Pacer pacer(kPeriodNs);
            for (size_t i = 1; i <= count; ++i)
            {
                pacer.Next();
                send(static_cast<Payload>(i));
            }
        }
        const uint64_t cpu_after = fence();
        const double wall = static_cast<double>(WallNs() - wall_before);
        meter.Report(state, static_cast<double>(count));
        const double receiver = static_cast<double>(cpu_after - cpu_before);
        state.counters["recv_cpu_share"] = receiver / wall;
        state.counters["recv_cpu_ns_per_op"] = receiver / static_cast<double>(count);
    }
}

void BM_PacedAsyncStream(benchmark::State& state)
{
    EchoThread worker(0, true);
    if (!CreateOrSkip(worker, "bench paced sink", state))
        return;
    MsgPort* port = worker.Port();
    MeasurePaced(
        state, [port](Payload value) { (new AsyncMsg(value))->Send(port); },
        [&worker, port] {
            SyncMsg fence;
            fence.Send(port);
            return worker.CpuAtLastReply();
        });
    worker.Destroy();
}
BENCHMARK(BM_PacedAsyncStream)->Iterations(1)->UseRealTime();

void BM_PacedDequeStream(benchmark::State& state)
{
    DequeSink sink;
    MeasurePaced(
        state, [&sink](Payload value) { sink.Send(value); },
        [&sink] {
            sink.Fence();
            return sink.CpuAtFence();
        });
}
BENCHMARK(BM_PacedDequeStream)->Iterations(1)->UseRealTime();

} // namespace
} // namespace qor_bench
