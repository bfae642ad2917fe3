// Fault injection: FailNext, ClearFaults, and QOR_HOSTED_FAULTS.
#include "src/faults/fault_points.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/trace/trace.h"

#include <hosted/faults.h>

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <string_view>

namespace hosted::detail {

namespace {

// armed[k] is read without the lock on every call of kind k; the count of
// calls still to let through is read and written under it.
std::atomic<bool> g_armed[cFaultKinds] = {};
unsigned g_skip[cFaultKinds] = {};
constinit std::mutex g_lock;

void Arm(int kind, unsigned skip)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_skip[kind] = skip;
    g_armed[kind].store(true, std::memory_order_release);
}

[[noreturn]] void Malformed(const char* setting, const std::string& what)
{
    std::string accepted = "KIND or KIND:N (fails the call of KIND after N successful ones), "
                           "several separated by commas, KIND one of ";
    for (int k = 0; k < cFaultKinds; ++k)
        accepted += std::string(k ? ", " : "") + cFaultNames[k];
    MalformedSetting(NameOf(SettingName::Faults), setting, what, accepted);
}

// The kind named name, or -1.
int KindNamed(std::string_view name)
{
    for (int k = 0; k < cFaultKinds; ++k)
        if (name == cFaultNames[k])
            return k;
    return -1;
}

} // namespace

bool ShouldFail(hosted::Fault kind)
{
    const int k = static_cast<int>(kind);
    if (!g_armed[k].load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_armed[k].load(std::memory_order_relaxed))
        return false;
    if (g_skip[k] > 0)
    {
        --g_skip[k];
        return false;
    }
    g_armed[k].store(false, std::memory_order_relaxed);
    TraceInstantHere(TraceInstant::Fault, hosted::FaultName(kind));
    return true;
}

void ArmFaultsFromEnvironment()
{
    const char* setting = getenv(NameOf(SettingName::Faults));
    if (!setting)
        return;
    std::string_view rest = setting;
    while (!rest.empty())
    {
        const size_t comma = rest.find(',');
        const std::string_view entry = Trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry.empty())
            continue;
        const size_t colon = entry.find(':');
        const std::string_view name = Trimmed(entry.substr(0, colon));
        if (name.empty())
            Malformed(setting, "\"" + ShownSetting(entry) + "\" names no fault kind");
        const int kind = KindNamed(name);
        if (kind < 0)
            Malformed(setting, "unknown fault kind \"" + ShownSetting(name) + "\"");
        unsigned skip = 0;
        if (colon != std::string_view::npos && !ParseCount(Trimmed(entry.substr(colon + 1)), &skip))
            Malformed(setting, "\"" + ShownSetting(entry) + "\" has no count from 0 to 4294967295 after its colon");
        Arm(kind, skip);
    }
}

} // namespace hosted::detail

namespace hosted {

void FailNext(Fault kind, unsigned skip)
{
    detail::Arm(static_cast<int>(kind), skip);
}

void ClearFaults()
{
    std::lock_guard<std::mutex> guard(detail::g_lock);
    for (auto& armed : detail::g_armed)
        armed.store(false, std::memory_order_relaxed);
}

} // namespace hosted
