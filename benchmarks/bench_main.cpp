/* The benchmark program: every qor++ operation beside its hand-written
   baseline, in one run. Fixtures that live across runs are torn down here
   after the last benchmark, while main's task still exists. */

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <algorithm>
#include <cmath>
#include <sched.h>
#include <string>

namespace qor_bench {

namespace {
std::vector<std::function<void()>>& Teardowns()
{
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
        while (Message* m = IExec->GetMsg(m_Port))
        {
            QOR_Message* message = static_cast<QOR_Message*>(m);
            if (message->IsSync())
                message->Reply();
            else
            {
                AsyncMsg* async = static_cast<AsyncMsg*>(message);
                m_Sum += async->GetData();
                delete async;
            }
        }
        if (received & SIGBREAKF_CTRL_C)
            return;
    }
}

void EchoThread::OnExit()
{
    if (m_Port == nullptr)
        return;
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

void AtTeardown(std::function<void()> fn)
{
    Teardowns().push_back(std::move(fn));
}

void RunTeardowns()
{
    auto& list = Teardowns();
    while (!list.empty())
    {
        auto fn = std::move(list.back());
        list.pop_back();
        fn();
    }
}

unsigned UsableCpus()
{
    static const unsigned count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            return 1U;
        return static_cast<unsigned>(CPU_COUNT(&set));
    }();
    return count;
}

double Percentile(std::vector<double>& samples, double p)
{
    if (samples.empty())
        return 0.0;
    std::sort(samples.begin(), samples.end());
    const double rank = p / 100.0 * static_cast<double>(samples.size() - 1);
    const size_t low = static_cast<size_t>(std::floor(rank));
    const size_t high = std::min(low + 1, samples.size() - 1);
    const double frac = rank - static_cast<double>(low);
    return samples[low] + (samples[high] - samples[low]) * frac;
}

} // namespace qor_bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("usable_cpus", std::to_string(qor_bench::UsableCpus()));
    benchmark::RunSpecifiedBenchmarks();
    qor_bench::RunTeardowns();
    benchmark::Shutdown();
    return 0;
}
