#ifndef QOR_BENCHMARKS_BASELINES_H
#define QOR_BENCHMARKS_BASELINES_H
/* The hand-written baselines that qor++ is measured against, written with
   care as a good host programmer would: a latch, a mutex + std::deque +
   condition-variable queue and its consumer thread, a condition-variable
   ping-pong pair, a request server on such a queue, and a thread start
   handshake. Everything here runs on host threads and touches no part of
   the stand-in. Each object belongs to the thread that built it; the
   member functions say which other thread may call them. */

#include "bench_support.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qor_bench {

/* A one-shot latch, reset by the one waiter. Open from any thread; the
   latch must outlive every Open. */
class Latch
{
public:
    void Open();
    void WaitAndReset();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    bool m_Open = false;
};

/* A heap-allocated message of the baseline queues. A null pointer ends
   the consumer; value 0 is a fence. */
struct HeapMsg
{
    Payload value;
};

/* Mutex + std::deque + condition variable for one consumer and any number
   of producers. Push notifies only when the consumer sleeps; TakeAll takes
   everything queued under one lock, so the consumer works outside it. */
template <typename T>
class DequeQueue
{
public:
    void Push(T item)
    {
        bool wake;
        {
            std::lock_guard lock(m_Mutex);
            m_Queue.push_back(item);
            wake = m_Sleeping;
        }
        if (wake)
            m_Cv.notify_one();
    }
    /* Consumer only: blocks while the queue is empty. */
    void TakeAll(std::vector<T>& out)
    {
        std::unique_lock lock(m_Mutex);
        while (m_Queue.empty())
        {
            m_Sleeping = true;
            m_Cv.wait(lock);
            m_Sleeping = false;
        }
        out.assign(m_Queue.begin(), m_Queue.end());
        m_Queue.clear();
    }
    /* Consumer only: passes every item to fn, in order, until a null one
       (for a queue of pointers). */
    template <typename Fn>
    void ServeUntilNull(Fn&& fn)
    {
        std::vector<T> batch;
        for (;;)
        {
            TakeAll(batch);
            for (T item : batch)
            {
                if (item == nullptr)
                    return;
                fn(item);
            }
        }
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<T> m_Queue;
    bool m_Sleeping = false;
};

/* A consumer thread that deletes the HeapMsg it takes from its queue and
   adds up their values. Send from any thread; Fence, Sum, CpuAtFence and
   the destructor from the thread that built it. */
class DequeSink
{
public:
    DequeSink();
    ~DequeSink();
    DequeSink(const DequeSink&) = delete;
    DequeSink& operator=(const DequeSink&) = delete;

    void Send(Payload value) { m_Queue.Push(new HeapMsg{value}); }
    /* Returns once the consumer has taken everything sent before. */
    void Fence();
    /* Valid after a Fence. */
    Payload Sum() const { return m_Sum; }
    /* The consumer's thread CPU time (ns) at the last fence. */
    uint64_t CpuAtFence() const { return m_CpuAtFence; }

private:
    void Take(HeapMsg* m);

    DequeQueue<HeapMsg*> m_Queue;
    Latch m_Fence;
    Payload m_Sum = 0;         /* written by the consumer */
    uint64_t m_CpuAtFence = 0; /* written by the consumer */
    std::thread m_Consumer;
};

/* Two threads in a mutex + condition-variable ping-pong: each side
   notifies after unlocking and waits on its own condition variable, so a
   notification wakes only the thread it is meant for. The worker does
   work_ns of busy work per round trip. RoundTrip from one thread at a
   time. */
class CondvarPair
{
public:
    explicit CondvarPair(uint64_t work_ns = 0);
    ~CondvarPair();
    CondvarPair(const CondvarPair&) = delete;
    CondvarPair& operator=(const CondvarPair&) = delete;

    void RoundTrip();

private:
    void Serve();

    const uint64_t m_WorkNs;
    std::mutex m_Mutex;
    std::condition_variable m_ToWorker, m_ToController;
    uint64_t m_Ping = 0, m_Pong = 0;
    bool m_Stop = false;
    std::thread m_Worker;
};

/* A server thread that takes requests from a DequeQueue, works work_ns on
   each and opens the request's latch. Call from any thread: blocks until
   the request is served. A client passes its own long-lived latch. */
class CondvarServer
{
public:
    explicit CondvarServer(uint64_t work_ns);
    ~CondvarServer();
    CondvarServer(const CondvarServer&) = delete;
    CondvarServer& operator=(const CondvarServer&) = delete;

    void Call(Latch& reply);

private:
    const uint64_t m_WorkNs;
    DequeQueue<Latch*> m_Queue;
    std::thread m_Server;
};

/* The thread start handshake: the new thread reports that it runs, then
   waits for the stop request. */
struct Handshake
{
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool stop = false;
};

/* A pthread entry that runs the handshake on its Handshake* argument. */
void* HandshakeEntry(void* arg);

/* One std::thread through the handshake: started, awaited, asked to stop,
   joined. */
void StdThreadCycle(Handshake& h);

} // namespace qor_bench

#endif
