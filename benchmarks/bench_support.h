#ifndef QOR_BENCHMARKS_BENCH_SUPPORT_H
#define QOR_BENCHMARKS_BENCH_SUPPORT_H
/* What the benchmarks share: a worker thread that answers messages, the
   teardown of fixtures that live across benchmark runs, percentiles.

   Every benchmark runs in the task of main (Google Benchmark runs a
   single-threaded benchmark on the thread that called it), so the
   QOR_Thread objects, ports and signal bits made here are owned by that
   one task, as the library asks. */

#include <qor/qor_message.h>
#include <qor/qor_thread.h>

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
   a synchronous message is replied, an asynchronous one is added to the
   sum and deleted. CTRL-C ends Run. Port() is valid from a successful
   Create until Destroy. */
class EchoThread : public QOR_Thread
{
public:
    EchoThread() = default;
    EchoThread(const EchoThread&) = delete;
    EchoThread& operator=(const EchoThread&) = delete;

    MsgPort* Port() const { return m_Port; }
    /* Sum of the payloads of the asynchronous messages received; read it
       after a synchronous message has been replied (that reply orders it). */
    Payload Sum() const { return m_Sum; }

protected:
    bool OnEntry() override;
    void Run() override;
    void OnExit() override;

private:
    MsgPort* m_Port = nullptr; /* written by OnEntry and OnExit, in the worker */
    Payload m_Sum = 0;         /* written only by the worker */
};

/* Runs fn once when the benchmarks are over, in the task of main, in the
   reverse order of registration: for fixtures that outlive one run. */
void AtTeardown(std::function<void()> fn);
void RunTeardowns();

/* CPUs this process may run on (taskset), at start-up. */
unsigned UsableCpus();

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
