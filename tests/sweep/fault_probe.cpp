#include "fault_probe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

// The stand-in's fault check, hosted::detail::ShouldFail, by its linker
// names: the real one, and this file's in its place.
extern "C" bool __real__ZN6hosted6detail10ShouldFailENS_5FaultE(hosted::Fault kind);
extern "C" bool __wrap__ZN6hosted6detail10ShouldFailENS_5FaultE(hosted::Fault kind);

namespace sweep {
namespace {

std::atomic<unsigned> g_calls[cFaultKinds];
std::atomic<bool> g_fired[cFaultKinds];
std::atomic<const char*> g_fired_phase[cFaultKinds];
std::atomic<const char*> g_phase{""};

void WriteReport()
{
    const char* path = std::getenv("QOR_SWEEP_REPORT");
    if (path == nullptr || *path == '\0')
        return;
    FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return;
    for (int k = 0; k < cFaultKinds; ++k)
        std::fprintf(out, "%s %u %d\n", hosted::FaultName(static_cast<hosted::Fault>(k)), g_calls[k].load(),
                     g_fired[k].load() ? 1 : 0);
    std::fclose(out);
}

// Registered before main, so that it runs after the stand-in's own exit
// handling (atexit handlers run in reverse order of registration).
struct ReportAtExit
{
    ReportAtExit() { std::atexit(WriteReport); }
} g_report_at_exit;

} // namespace

void ResetProbe()
{
    for (int k = 0; k < cFaultKinds; ++k)
    {
        g_calls[k].store(0);
        g_fired[k].store(false);
        g_fired_phase[k].store("");
    }
}

unsigned Calls(hosted::Fault kind)
{
    return g_calls[static_cast<int>(kind)].load();
}

bool Fired(hosted::Fault kind)
{
    return g_fired[static_cast<int>(kind)].load();
}

std::string FiredPhase(hosted::Fault kind)
{
    return g_fired_phase[static_cast<int>(kind)].load();
}

void SetPhase(const char* phase)
{
    g_phase.store(phase);
}

} // namespace sweep

// Every call of the stand-in's fault check from its other sources comes
// here first (-Wl,--wrap).
bool __wrap__ZN6hosted6detail10ShouldFailENS_5FaultE(hosted::Fault kind)
{
    const int k = static_cast<int>(kind);
    sweep::g_calls[k].fetch_add(1);
    const bool fail = __real__ZN6hosted6detail10ShouldFailENS_5FaultE(kind);
    if (fail)
    {
        sweep::g_fired_phase[k].store(sweep::g_phase.load());
        sweep::g_fired[k].store(true);
    }
    return fail;
}
