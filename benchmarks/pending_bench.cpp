/* The timer device under load: 100,000 requests pending from many tasks,
   with deadlines spread over an hour an hour from now, and the cost of
   one more SendIO and of one AbortIO + WaitIO among them. An iteration
   is a batch of kBatch requests of main's task, sent (or aborted and
   collected) at random deadlines and in random order; the counter
   ns_per_op is the cost of one request. The pending load is made once and
   lives until the end of the program. */

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <devices/timer.h>
#include <dos/dos.h>
#include <proto/exec.h>
#include <proto/timer.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace qor_bench {
namespace {

constexpr size_t kHolders = 8;
constexpr size_t kPending = 100000;
constexpr size_t kBatch = 1000;

/* A small, fast, reproducible generator. */
class Rng
{
public:
    explicit Rng(uint64_t stream) : m_State(stream * 0x9E3779B97F4A7C15ULL + 1) {}
    uint64_t Next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 7;
        m_State ^= m_State << 17;
        return m_State;
    }

private:
    uint64_t m_State;
};

/* Requests of one task on timer.device (UNIT_WAITUNTIL), all with one
   reply port. Open, Send, Abort and Close run in the owning task. */
class RequestSet
{
public:
    RequestSet() = default;
    RequestSet(const RequestSet&) = delete;
    RequestSet& operator=(const RequestSet&) = delete;
    ~RequestSet() { Close(); }

    bool Open(size_t count)
    {
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        if (m_Port == nullptr)
            return false;
        m_Requests.reserve(count);
        for (size_t i = 0; i < count; ++i)
        {
            auto* io = static_cast<timerequest*>(IExec->AllocSysObjectTags(
                ASOT_IOREQUEST, ASOIOR_Size, sizeof(timerequest), ASOIOR_ReplyPort, m_Port, TAG_DONE));
            if (io == nullptr)
                return false;
            if (IExec->OpenDevice(TIMERNAME, UNIT_WAITUNTIL, &io->tr_node, 0) != 0 || io->tr_node.io_Device == nullptr)
            {
                IExec->FreeSysObject(ASOT_IOREQUEST, io);
                return false;
            }
            m_Requests.push_back(io);
        }
        m_Pending.assign(count, false);
        if (count > 0)
            m_Timer = reinterpret_cast<TimerIFace*>(
                IExec->GetInterface(reinterpret_cast<Library*>(m_Requests[0]->tr_node.io_Device), "main", 1, nullptr));
        return m_Timer != nullptr;
    }

    void Close()
    {
        for (size_t i = 0; i < m_Requests.size(); ++i)
            if (m_Pending[i])
                Abort(i);
        if (m_Timer != nullptr)
            IExec->DropInterface(reinterpret_cast<Interface*>(m_Timer));
        m_Timer = nullptr;
        for (timerequest* io : m_Requests)
        {
            IExec->CloseDevice(&io->tr_node);
            IExec->FreeSysObject(ASOT_IOREQUEST, io);
        }
        m_Requests.clear();
        m_Pending.clear();
        if (m_Port != nullptr)
            IExec->FreeSysObject(ASOT_PORT, m_Port);
        m_Port = nullptr;
    }

    size_t Size() const { return m_Requests.size(); }

    /* A deadline an hour from now plus up to an hour more. */
    timeval FarDeadline(Rng& rng) const
    {
        timeval now;
        m_Timer->GetSysTime(&now);
        const uint64_t offset_us = 3600ULL * 1000000 + rng.Next() % (3600ULL * 1000000);
        timeval add{static_cast<time_t>(offset_us / 1000000), static_cast<suseconds_t>(offset_us % 1000000)};
        m_Timer->AddTime(&now, &add);
        return now;
    }

    /* Fills in request i for TR_ADDREQUEST at when; does not send it. */
    void Prepare(size_t i, const timeval& when)
    {
        m_Requests[i]->tr_node.io_Command = TR_ADDREQUEST;
        m_Requests[i]->tr_time = when;
    }
    void Send(size_t i)
    {
        IExec->SendIO(&m_Requests[i]->tr_node);
        m_Pending[i] = true;
    }
    /* AbortIO + WaitIO; true when the request ended as aborted. */
    bool Abort(size_t i)
    {
        IORequest* io = &m_Requests[i]->tr_node;
        IExec->AbortIO(io);
        IExec->WaitIO(io);
        m_Pending[i] = false;
        return io->io_Error == IOERR_ABORTED;
    }

private:
    MsgPort* m_Port = nullptr;
    TimerIFace* m_Timer = nullptr;
    std::vector<timerequest*> m_Requests;
    std::vector<bool> m_Pending;
};

/* A task that keeps its share of the load pending until CTRL-C. */
class HolderThread : public QOR_Thread
{
public:
    HolderThread(size_t count, uint64_t stream) : m_Count(count), m_Stream(stream) {}
    HolderThread(const HolderThread&) = delete;
    HolderThread& operator=(const HolderThread&) = delete;

protected:
    bool OnEntry() override
    {
        if (!m_Requests.Open(m_Count))
            return false;
        Rng rng(m_Stream);
        for (size_t i = 0; i < m_Requests.Size(); ++i)
        {
            m_Requests.Prepare(i, m_Requests.FarDeadline(rng));
            m_Requests.Send(i);
        }
        return true;
    }
    void Run() override { IExec->Wait(SIGBREAKF_CTRL_C); }
    void OnExit() override { m_Requests.Close(); }

private:
    const size_t m_Count;
    const uint64_t m_Stream;
    RequestSet m_Requests; /* used only in the holder's process */
};

/* The load and main's own batch of requests. */
struct PendingLoad
{
    std::vector<std::unique_ptr<HolderThread>> holders;
    RequestSet mine;
    std::vector<timeval> deadlines; /* one per request of mine, random */
    std::vector<size_t> order;      /* a random permutation of mine */
    bool ok = false;
};

PendingLoad& Load()
{
    static PendingLoad* load = nullptr;
    if (load != nullptr)
        return *load;
    load = new PendingLoad;
    AtTeardown([] {
        for (auto& holder : load->holders)
            holder->Destroy();
        load->holders.clear();
        load->mine.Close();
        delete load;
        load = nullptr;
    });
    load->ok = true;
    for (size_t h = 0; h < kHolders && load->ok; ++h)
    {
        load->holders.push_back(std::make_unique<HolderThread>(kPending / kHolders, h + 1));
        load->ok = load->holders.back()->Create("bench holder", 0, kStack) != nullptr;
    }
    if (load->ok)
        load->ok = load->mine.Open(kBatch);
    if (load->ok)
    {
        Rng rng(4242);
        for (size_t i = 0; i < kBatch; ++i)
        {
            load->deadlines.push_back(load->mine.FarDeadline(rng));
            load->order.push_back(i);
        }
        for (size_t i = kBatch - 1; i > 0; --i)
            std::swap(load->order[i], load->order[rng.Next() % (i + 1)]);
    }
    return *load;
}

using Clock = std::chrono::steady_clock;

void BM_TimerSendIO100k(benchmark::State& state)
{
    PendingLoad& load = Load();
    if (!load.ok)
    {
        state.SkipWithError("the pending load could not be made");
        return;
    }
    double total_ns = 0;
    for (auto _ : state)
    {
        for (size_t i = 0; i < kBatch; ++i)
            load.mine.Prepare(i, load.deadlines[i]);
        const auto start = Clock::now();
        for (size_t i = 0; i < kBatch; ++i)
            load.mine.Send(i);
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        total_ns += took.count() * 1e9;
        for (size_t i : load.order)
            load.mine.Abort(i);
    }
    state.counters["ns_per_op"] = total_ns / static_cast<double>(state.iterations() * kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TimerSendIO100k)->UseManualTime();

void BM_TimerAbortIO100k(benchmark::State& state)
{
    PendingLoad& load = Load();
    if (!load.ok)
    {
        state.SkipWithError("the pending load could not be made");
        return;
    }
    double total_ns = 0;
    bool all_aborted = true;
    for (auto _ : state)
    {
        for (size_t i = 0; i < kBatch; ++i)
        {
            load.mine.Prepare(i, load.deadlines[i]);
            load.mine.Send(i);
        }
        const auto start = Clock::now();
        for (size_t i : load.order)
            all_aborted &= load.mine.Abort(i);
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        total_ns += took.count() * 1e9;
    }
    if (!all_aborted)
        state.SkipWithError("a request did not end as aborted");
    state.counters["ns_per_op"] = total_ns / static_cast<double>(state.iterations() * kBatch);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TimerAbortIO100k)->UseManualTime();

} // namespace
} // namespace qor_bench
