/* One-way streams of small heap-allocated messages from one task to
   another, the receiver deleting each: QOR_AsyncMessageT over a port,
   against a mutex + std::deque + condition-variable queue and, when Poco
   is at hand, Poco's NotificationQueue. An iteration is a batch of
   kBatch messages followed by a fence that returns once the receiver has
   taken and deleted all of them, so the rate is end to end and the queue
   never grows beyond one batch. cpu_ns_per_op is the process's CPU time
   per message. */

#include "baselines.h"
#include "bench_support.h"
#include "platform_twins.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <thread>

#ifdef QOR_BENCH_HAVE_POCO
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#endif

namespace qor_bench {
namespace {

constexpr int kBatch = 32768;

/* QOR_AsyncMessageT sent with new and deleted by the receiver; the fence
   is a synchronous message, replied after everything sent before it. Its
   platform twin is BM_HandMessageStream. */
void BM_AsyncStream(benchmark::State& state)
{
    EchoThread worker;
    if (!CreateOrSkip(worker, "bench sink", state))
        return;
    MsgPort* port = worker.Port();
    Payload sent = 0;
    Meter meter;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            (new AsyncMsg(++sent))->Send(port);
        SyncMsg fence;
        fence.Send(port);
    }
    meter.Report(state, static_cast<double>(sent));
    const Payload expected = sent * (sent + 1) / 2;
    if (worker.Sum() != expected)
        state.SkipWithError("the receiver lost messages");
    worker.Destroy();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsyncStream)->UseRealTime();

/* The platform's twin of BM_AsyncStream, the same work by hand: messages
   built by hand with new, PutMsg, taken by a hand-made server that adds
   and deletes them; the fence a hand-built message with a reply port
   kept for the run. */
void BM_HandMessageStream(benchmark::State& state)
{
    HandServer server;
    if (!server.Ready() || !server.Start("bench hand sink"))
    {
        state.SkipWithError("the hand-made server could not be started");
        return;
    }
    MsgPort* port = server.Port();
    MsgPort* reply = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    Payload sent = 0;
    Meter meter;
    for (auto _ : state)
    {
        if (reply == nullptr)
        {
            state.SkipWithError("no reply port");
            break;
        }
        for (int i = 0; i < kBatch; ++i)
        {
            HandMsg* message = new HandMsg;
            BuildHandMsg(*message, ++sent, nullptr);
            IExec->PutMsg(port, &message->msg);
        }
        HandMsg fence;
        BuildHandMsg(fence, 0, reply);
        IExec->PutMsg(port, &fence.msg);
        IExec->WaitPort(reply);
        IExec->GetMsg(reply);
    }
    meter.Report(state, static_cast<double>(sent));
    if (server.Sum() != sent * (sent + 1) / 2)
        state.SkipWithError("the server lost messages");
    if (reply != nullptr)
        IExec->FreeSysObject(ASOT_PORT, reply);
    server.Stop();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HandMessageStream)->UseRealTime();

/* The baseline: mutex + std::deque + condition variable. */
void BM_DequeStream(benchmark::State& state)
{
    DequeSink sink;
    Payload sent = 0;
    Meter meter;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            sink.Send(++sent);
        sink.Fence();
    }
    meter.Report(state, static_cast<double>(sent));
    if (sink.Sum() != sent * (sent + 1) / 2)
        state.SkipWithError("the consumer lost messages");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DequeStream)->UseRealTime();

#ifdef QOR_BENCH_HAVE_POCO
constexpr Payload kStop = ~Payload(0);

class PocoNote : public Poco::Notification
{
public:
    explicit PocoNote(Payload value) : m_Value(value) {}
    Payload Value() const { return m_Value; }

private:
    Payload m_Value;
};

/* Poco's NotificationQueue, used as its documentation shows: the producer
   enqueues new notifications, the consumer holds each in an AutoPtr,
   which releases it. Value 0 is the fence, kStop ends the consumer. */
void BM_PocoStream(benchmark::State& state)
{
    Poco::NotificationQueue queue;
    Latch fence;
    Payload sum = 0;

    std::thread consumer([&] {
        for (;;)
        {
            Poco::AutoPtr<Poco::Notification> note(queue.waitDequeueNotification());
            const Payload value = static_cast<PocoNote*>(note.get())->Value();
            if (value == kStop)
                return;
            if (value == 0)
                fence.Open();
            else
                sum += value;
        }
    });

    Payload sent = 0;
    Meter meter;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            queue.enqueueNotification(new PocoNote(++sent));
        queue.enqueueNotification(new PocoNote(0));
        fence.WaitAndReset();
    }
    meter.Report(state, static_cast<double>(sent));
    queue.enqueueNotification(new PocoNote(kStop));
    consumer.join();
    if (sum != sent * (sent + 1) / 2)
        state.SkipWithError("the consumer lost messages");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PocoStream)->UseRealTime();
#endif

} // namespace
} // namespace qor_bench
