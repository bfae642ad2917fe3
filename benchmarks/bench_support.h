#ifndef QOR_BENCHMARKS_BENCH_SUPPORT_H
#define QOR_BENCHMARKS_BENCH_SUPPORT_H
/* What the benchmarks share: a worker thread that answers messages, an
   idle thread, the teardown of fixtures that live across benchmark runs,
   CPU and wall meters, the size of the long loads, percentiles.

   Every benchmark runs in the task of main (Google Benchmark runs a
   single-threaded benchmark on the thread that called it), so the
   QOR_Thread objects, ports and signal bits made here are owned by that
   one task, as the library asks; the members of a crew (crew.h) are
   built by their foremen and own what they make themselves. */

#include <qor/qor_message.h>
#include <qor/qor_thread.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace qor_bench {

/* The payload of every message the benchmarks send. */
using Payload = uint64_t;
using SyncMsg = QOR_SyncMessageT<Payload>;
using AsyncMsg = QOR_AsyncMessageT<Payload>;

/* A worker process with its own port. Run drains the port on each wake-up:
   a synchronous message is replied (after work_ns of busy work, when
   given), an asynchronous one is added to the sum and deleted. CTRL-C ends
   Run. Port() is valid from a successful Create until Destroy. */
class EchoThread : public QOR_Thread
{
public:
    /* work_ns: busy work before each reply. record_cpu: before each reply,
       the worker's own CPU time is kept for CpuAtLastReply (a system call
       per reply, so only where it is wanted). */
    explicit EchoThread(uint64_t work_ns = 0, bool record_cpu = false) : m_WorkNs(work_ns), m_RecordCpu(record_cpu) {}
    EchoThread(const EchoThread&) = delete;
    EchoThread& operator=(const EchoThread&) = delete;

    MsgPort* Port() const { return m_Port; }
    /* Sum of the payloads of the asynchronous messages received; read it
       after a synchronous message has been replied (that reply orders it). */
    Payload Sum() const { return m_Sum; }
    /* The worker's thread CPU time (ns) when it last replied, with
       record_cpu; read after that reply. */
    uint64_t CpuAtLastReply() const { return m_CpuAtReply; }

protected:
    bool OnEntry() override;
    void Run() override;
    void OnExit() override;

private:
    const uint64_t m_WorkNs;
    const bool m_RecordCpu;
    MsgPort* m_Port = nullptr; /* written by OnEntry and OnExit, in the worker */
    Payload m_Sum = 0;         /* written only by the worker */
    uint64_t m_CpuAtReply = 0; /* written only by the worker */
};

/* A process that only waits for CTRL-C. */
class IdleThread : public QOR_Thread
{
public:
    IdleThread() = default;
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

protected:
    void Run() override;
};

/* The stack of every process the benchmarks start. */
constexpr uint32 kStack = 65536;

/* Creates thread's process named name; when that fails, marks the
   benchmark as failed ("Create failed") and returns false. */
bool CreateOrSkip(QOR_Thread& thread, const char* name, benchmark::State& state);

/* Runs fn once when the benchmarks are over, in the task of main, in the
   reverse order of registration: for fixtures that outlive one run. */
void AtTeardown(std::function<void()> fn);
void RunTeardowns();

/* CPUs this process may run on (taskset), at start-up: their numbers
   (empty when they cannot be read), and how many (at least 1). */
const std::vector<int>& UsableCpuList();
unsigned UsableCpus();

/* CPU time (ns) of the whole process and of the calling thread. */
uint64_t ProcessCpuNs();
uint64_t ThreadCpuNs();
/* Monotonic wall time in ns. */
uint64_t WallNs();
/* Spins for ns of wall time: a request's work. */
void BusyFor(uint64_t ns);

/* Quick runs (a --benchmark_min_time below 0.1 s, as in CI's smoke run)
   give the long loads their small size. SetQuick is called by main. */
void SetQuick(bool quick);
size_t LoadSize(size_t full, size_t quick);

/* Wall and process CPU time from construction (or Restart) to Report,
   which sets the counters wall_ms, cpu_ms, ops_per_s, cpu_ns_per_op and
   csw_per_op (context switches of the process per operation). */
class Meter
{
public:
    Meter() { Restart(); }
    void Restart();
    void Report(benchmark::State& state, double ops) const;

private:
    uint64_t m_Wall = 0, m_Cpu = 0;
    long m_Switches = 0;
};

/* The p-th percentile (0..100) of samples, which it sorts. 0 when empty. */
double Percentile(std::vector<double>& samples, double p);

/* Keeps a value alive for the optimiser. */
template <typename T>
inline void Keep(const T& value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

} // namespace qor_bench

#endif
