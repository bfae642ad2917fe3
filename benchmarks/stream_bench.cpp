/* One-way streams of small heap-allocated messages from one task to
   another, the receiver deleting each: QOR_AsyncMessageT over a port,
   against a mutex + std::deque + condition-variable queue and, when Poco
   is at hand, Poco's NotificationQueue. An iteration is a batch of
   kBatch messages followed by a fence that returns once the receiver has
   taken and deleted all of them, so the rate is end to end and the queue
   never grows beyond one batch. */

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <proto/exec.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#ifdef QOR_BENCH_HAVE_POCO
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>
#endif

namespace qor_bench {
namespace {

constexpr int kBatch = 32768;

/* QOR_AsyncMessageT sent with new and deleted by the receiver; the fence
   is a synchronous message, replied after everything sent before it. */
void BM_AsyncStream(benchmark::State& state)
{
    EchoThread worker;
    if (worker.Create("bench sink", 0, 65536) == nullptr)
    {
        state.SkipWithError("Create failed");
        return;
    }
    MsgPort* port = worker.Port();
    Payload sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            (new AsyncMsg(++sent))->Send(port);
        SyncMsg fence;
        fence.Send(port);
    }
    const Payload expected = sent * (sent + 1) / 2;
    if (worker.Sum() != expected)
        state.SkipWithError("the receiver lost messages");
    worker.Destroy();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsyncStream)->UseRealTime();

/* A one-shot latch of the baselines' fences. */
class Latch
{
public:
    void Open()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Open = true;
        }
        m_Cv.notify_one();
    }
    void WaitAndReset()
    {
        std::unique_lock lock(m_Mutex);
        m_Cv.wait(lock, [&] { return m_Open; });
        m_Open = false;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_Open = false;
};

/* A heap-allocated message of the baseline queue. A null pointer in the
   queue ends the consumer; value 0 is the fence. */
struct HeapMsg
{
    Payload value;
};

/* The baseline: mutex + std::deque + condition variable, written with
   care: the producer notifies only when the consumer sleeps, and the
   consumer takes everything queued under one lock and works outside it. */
void BM_DequeStream(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<HeapMsg*> queue;
    bool sleeping = false;
    Latch fence;
    Payload sum = 0;

    std::thread consumer([&] {
        std::vector<HeapMsg*> batch;
        batch.reserve(kBatch + 1);
        for (;;)
        {
            {
                std::unique_lock lock(mutex);
                while (queue.empty())
                {
                    sleeping = true;
                    cv.wait(lock);
                    sleeping = false;
                }
                batch.assign(queue.begin(), queue.end());
                queue.clear();
            }
            for (HeapMsg* m : batch)
            {
                if (m == nullptr)
                    return;
                if (m->value == 0)
                    fence.Open();
                else
                    sum += m->value;
                delete m;
            }
        }
    });

    auto push = [&](HeapMsg* m) {
        bool wake;
        {
            std::lock_guard lock(mutex);
            queue.push_back(m);
            wake = sleeping;
        }
        if (wake)
            cv.notify_one();
    };

    Payload sent = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            push(new HeapMsg{ ++sent });
        push(new HeapMsg{ 0 });
        fence.WaitAndReset();
    }
    push(nullptr);
    consumer.join();
    if (sum != sent * (sent + 1) / 2)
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
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            queue.enqueueNotification(new PocoNote(++sent));
        queue.enqueueNotification(new PocoNote(0));
        fence.WaitAndReset();
    }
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
