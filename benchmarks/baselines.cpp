/* The hand-written baselines; see baselines.h. */

#include "baselines.h"

namespace qor_bench {

void Latch::Open()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Open = true;
    }
    // The notification comes after the unlock, so the waiter may already have returned from
    // WaitAndReset while this call still uses m_Cv; this is why the latch has to outlive Open.
    m_Cv.notify_one();
}

void Latch::WaitAndReset()
{
    std::unique_lock lock(m_Mutex);
    // An Open that comes before the wait is not lost, since m_Open stays set; several Opens before
    // one wait count as one.
    m_Cv.wait(lock, [&] { return m_Open; });
    m_Open = false;
}

DequeSink::DequeSink() : m_Consumer([this] { m_Queue.ServeUntilNull([this](HeapMsg* m) { Take(m); }); }) {}

DequeSink::~DequeSink()
{
    // The null goes behind everything already queued, so the consumer takes and deletes those
    // messages before it ends.
    m_Queue.Push(nullptr);
    m_Consumer.join();
}

void DequeSink::Fence()
{
    Send(0);
    m_Fence.WaitAndReset();
}

void DequeSink::Take(HeapMsg* m)
{
    if (m->value == 0)
    {
        // Written before Open, so the latch's mutex makes this value and m_Sum visible to the
        // thread that returns from Fence.
        m_CpuAtFence = ThreadCpuNs();
        m_Fence.Open();
    }
    else
        m_Sum += m->value;
    delete m;
}

CondvarPair::CondvarPair(uint64_t work_ns) : m_WorkNs(work_ns), m_Worker([this] { Serve(); }) {}

CondvarPair::~CondvarPair()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_ToWorker.notify_one();
    m_Worker.join();
}

void CondvarPair::RoundTrip()
{
    {
        std::lock_guard lock(m_Mutex);
        ++m_Ping;
    }
    m_ToWorker.notify_one();
    std::unique_lock lock(m_Mutex);
    m_ToController.wait(lock, [&] { return m_Pong == m_Ping; });
}

void CondvarPair::Serve()
{
    std::unique_lock lock(m_Mutex);
    for (;;)
    {
        // Unequal counters mean a round trip is pending. m_Stop is tested first after the wait, so
        // a stop wins over a pending ping.
        m_ToWorker.wait(lock, [&] { return m_Ping != m_Pong || m_Stop; });
        if (m_Stop)
            return;
        if (m_WorkNs != 0)
        {
            // The lock is dropped for the busy work, so the controller can take it and reach its
            // wait meanwhile.
            lock.unlock();
            BusyFor(m_WorkNs);
            lock.lock();
        }
        m_Pong = m_Ping;
        lock.unlock();
        m_ToController.notify_one();
        lock.lock();
    }
}

CondvarServer::CondvarServer(uint64_t work_ns)
    : m_WorkNs(work_ns), m_Server([this] {
          m_Queue.ServeUntilNull([this](Latch* reply) {
              BusyFor(m_WorkNs);
              reply->Open();
          });
      })
{}

CondvarServer::~CondvarServer()
{
    m_Queue.Push(nullptr);
    m_Server.join();
}

void CondvarServer::Call(Latch& reply)
{
    m_Queue.Push(&reply);
    reply.WaitAndReset();
}

void* HandshakeEntry(void* arg)
{
    Handshake& h = *static_cast<Handshake*>(arg);
    std::unique_lock lock(h.mutex);
    h.started = true;
    lock.unlock();
    h.cv.notify_all();
    lock.lock();
    h.cv.wait(lock, [&] { return h.stop; });
    return nullptr;
}

void StdThreadCycle(Handshake& h)
{
    // Written without the lock: no other thread uses h yet, and the join below ends the previous
    // cycle's thread before h is used again.
    h.started = false;
    h.stop = false;
    std::thread thread(HandshakeEntry, &h);
    {
        std::unique_lock lock(h.mutex);
        h.cv.wait(lock, [&] { return h.started; });
        h.stop = true;
    }
    h.cv.notify_all();
    thread.join();
}

} // namespace qor_bench
