/* The benchmark program: every qor++ operation beside its hand-written
   baseline, in one run. Fixtures that live across runs are torn down here
   after the last benchmark, while main's task still exists. */

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

namespace qor_bench {

namespace {
std::vector<std::function<void()>>& Teardowns()
{
    // Built at the first call, so a registration finds a constructed list whenever it comes.
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

bool EchoThread::OnEntry()
{
    m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    m_Sum = 0;
    return m_Port != nullptr;
}

void EchoThread::Run()
{
    const uint32 port_mask = 1UL << m_Port->mp_SigBit;
    for (;;)
    {
        const uint32 received = IExec->Wait(port_mask | SIGBREAKF_CTRL_C);
        // One port signal may stand for several messages, so the port is drained until GetMsg
        // returns null; waiting after a single message could leave the others queued.
        while (Message* m = IExec->GetMsg(m_Port))
        {
            QOR_Message* message = static_cast<QOR_Message*>(m);
            if (message->IsSync())
            {
                if (m_WorkNs != 0)
                    BusyFor(m_WorkNs);
                // Taken before Reply, because the sender may read the value as soon as the reply
                // wakes it.
                if (m_RecordCpu)
                    m_CpuAtReply = ThreadCpuNs();
                message->Reply();
            }
            else
            {
                // A message that is not synchronous is taken to be an AsyncMsg. Nobody waits for
                // it, so the receiver owns it and deletes it; a synchronous one stays with its
                // sender.
                AsyncMsg* async = static_cast<AsyncMsg*>(message);
                m_Sum += async->GetData();
                delete async;
            }
        }
        // Tested after the drain, so messages that were queued when CTRL-C arrived are still
        // answered or added to the sum.
        if (received & SIGBREAKF_CTRL_C)
            return;
    }
}

void EchoThread::OnExit()
{
    if (m_Port == nullptr)
        return;
    // Messages may arrive after Run's last drain. Synchronous ones are replied so that their
    // senders do not wait forever; asynchronous ones are deleted without entering the sum.
    while (Message* m = IExec->GetMsg(m_Port))
    {
        QOR_Message* message = static_cast<QOR_Message*>(m);
        if (message->IsSync())
            message->Reply();
        else
            delete message;
    }
    IExec->FreeSysObject(ASOT_PORT, m_Port);
    m_Port = nullptr;
}

void IdleThread::Run()
{
    IExec->Wait(SIGBREAKF_CTRL_C);
}

bool CreateOrSkip(QOR_Thread& thread, const char* name, benchmark::State& state)
{
    if (thread.Create(name, 0, kStack) != nullptr)
        return true;
    state.SkipWithError("Create failed");
    return false;
}

void AtTeardown(std::function<void()> fn)
{
    Teardowns().push_back(std::move(fn));
}

void RunTeardowns()
{
    auto& list = Teardowns();
    while (!list.empty())
    {
        // The entry is moved out and removed before it runs, so fn may itself call AtTeardown: the
        // loop picks up the new entry next, and no reference into the vector is held across the
        // call.
        auto fn = std::move(list.back());
        list.pop_back();
        fn();
    }
}

const std::vector<int>& UsableCpuList()
{
    // The affinity is read once, at the first call, and kept; a later change of the mask is not
    // seen. If the read fails the list stays empty and UsableCpus reports 1.
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set))
                    list.push_back(c);
        return list;
    }();
    return cpus;
}

unsigned UsableCpus()
{
    const size_t count = UsableCpuList().size();
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

namespace {
uint64_t ClockNs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

long ContextSwitches()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Voluntary and involuntary switches together, summed over all threads of the process.
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

bool g_Quick = false;
} // namespace

uint64_t ProcessCpuNs()
{
    return ClockNs(CLOCK_PROCESS_CPUTIME_ID);
}

uint64_t ThreadCpuNs()
{
    return ClockNs(CLOCK_THREAD_CPUTIME_ID);
}

uint64_t WallNs()
{
    return ClockNs(CLOCK_MONOTONIC);
}

void BusyFor(uint64_t ns)
{
    // The deadline is wall time, so time in which the thread is preempted counts as work done.
    // With ns = 0 the loop ends at its first test.
    const uint64_t end = WallNs() + ns;
    while (WallNs() < end)
    {}
}

void SetQuick(bool quick)
{
    g_Quick = quick;
}

size_t LoadSize(size_t full, size_t quick)
{
    return g_Quick ? quick : full;
}

void Meter::Restart()
{
    // The wall clock is read last here and first in Report, so the cost of the other readings
    // stays outside the wall interval.
    m_Switches = ContextSwitches();
    m_Cpu = ProcessCpuNs();
    m_Wall = WallNs();
}

void Meter::Report(benchmark::State& state, double ops) const
{
    const double wall = static_cast<double>(WallNs() - m_Wall);
    const double cpu = static_cast<double>(ProcessCpuNs() - m_Cpu);
    const double switches = static_cast<double>(ContextSwitches() - m_Switches);
    state.counters["wall_ms"] = wall / 1e6;
    state.counters["cpu_ms"] = cpu / 1e6;
    // Without operations the per-operation counters are left out, which avoids a division by zero.
    // Example: 1000 ops in 2e9 ns of wall time give an ops_per_s of 500.
    if (ops > 0)
    {
        state.counters["ops_per_s"] = ops / (wall / 1e9);
        state.counters["cpu_ns_per_op"] = cpu / ops;
        state.counters["csw_per_op"] = switches / ops;
    }
}

double Percentile(std::vector<double>& samples, double p)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    // Interpolates linearly between the two nearest samples. Example: for 10, 20, 30, 40, 50 and p
    // = 90 the rank is 0.9 * 4 = 3.6, so the result is 40 + (50 - 40) * 0.6 = 46.
    const double rank = p / 100.0 * static_cast<double>(samples.size() - 1);
    const size_t low = static_cast<size_t>(std::floor(rank));
    // Capped at the last index: with p = 100 low is already the last sample, and low + 1 would
    // read past the end.
    const size_t high = std::min(low + 1, samples.size() - 1);
    const double frac = rank - static_cast<double>(low);
    return samples[low] + (samples[high] - samples[low]) * frac;
}

} // namespace qor_bench

namespace {
/* A --benchmark_min_time below 0.1 s (a number of seconds, with or
   without the unit) asks for a quick run. */
bool QuickMinTime(int argc, char** argv)
{
    const char* flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
        {
            const char* value = argv[i] + std::strlen(flag);
            char* end = nullptr;
            const double seconds = std::strtod(value, &end);
            // Accepts "0.05" and "0.05s". A value with another ending, such as "100x", is passed
            // over and the search goes on; the first usable value decides.
            if (end != value && (*end == '\0' || *end == 's'))
                return seconds < 0.1;
        }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    // Must come before Initialize, which removes the flags it recognises from argv.
    qor_bench::SetQuick(QuickMinTime(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("usable_cpus", std::to_string(qor_bench::UsableCpus()));
    // LoadSize(0, 1) returns 1 only in a quick run, so it serves here as a query of the quick
    // flag.
    benchmark::AddCustomContext("quick_loads", qor_bench::LoadSize(0, 1) != 0 ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    qor_bench::RunTeardowns();
    benchmark::Shutdown();
    return 0;
}
