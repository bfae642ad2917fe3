// Fault injection: FailNext, ClearFaults, and QOR_HOSTED_FAULTS; the
// notice of a fault that fires, and the report at exit of the setting's
// faults.
#include "src/faults/fault_points.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"
#include "src/trace/trace.h"

#include <hosted/faults.h>

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <string_view>

namespace hosted::detail {

namespace {

// armed[k] is read without the lock on every call of kind k; the rest is
// read and written under the lock.
std::atomic<bool> g_armed[cFaultKinds] = {};
// One record for each kind. It outlives the disarming: after a fault has fired or been cleared,
// ReportFaultsAtExit still reads its numbers, while g_armed alone decides whether calls are
// counted.
struct Arming
{
    unsigned skip = 0;         /* calls still to let through */
    unsigned armed_skip = 0;   /* skip as armed: the N of KIND:N */
    unsigned calls = 0;        /* calls of the kind since it was armed */
    bool fired = false;        /* a call failed since it was armed */
    bool from_setting = false; /* armed by QOR_HOSTED_FAULTS */
};
Arming g_arming[cFaultKinds];
// Constant initialisation makes the lock usable before any static constructor has run.
constinit std::mutex g_lock;
std::atomic<FaultNotice> g_notice{nullptr};

// Starts the kind's counts afresh, dropping an earlier arming. from_setting is the exception and
// sticks: a kind that the setting armed stays in the exit report after a FailNext, then with
// FailNext's N and counts.
void Arm(int kind, unsigned skip, bool from_setting)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_arming[kind] = {skip, skip, 0, false, from_setting || g_arming[kind].from_setting};
    g_armed[kind].store(true, std::memory_order_release);
}

// "KIND:N"
std::string Armed(int kind)
{
    // Reads armed_skip because skip has been counted down by the time of the report. The caller
    // holds g_lock.
    return std::string(cFaultNames[kind]) + ":" + std::to_string(g_arming[kind].armed_skip);
}

// Never returns, so the parser goes on only with a valid kind and count. The accepted names come
// from cFaultNames, the table KindNamed searches.
[[noreturn]] void Malformed(const char* setting, const std::string& what)
{
    std::string accepted = "KIND or KIND:N (fails the call of KIND after N successful ones), "
                           "several separated by commas, each KIND in any case, KIND one of ";
    for (int k = 0; k < cFaultKinds; ++k)
        accepted += std::string(k ? ", " : "") + cFaultNames[k];
    MalformedSetting(NameOf(SettingName::Faults), setting, what, accepted);
}

// The kind named name, or -1.
int KindNamed(std::string_view name)
{
    for (int k = 0; k < cFaultKinds; ++k)
        if (SameWord(name, cFaultNames[k]))
            return k;
    return -1;
}

} // namespace

// Armed with skip 2, the first two calls pass, the third disarms the kind and fails, and later
// ones pass uncounted. The flag is looked at again under the lock so that of several threads only
// one takes the failure.
bool ShouldFail(hosted::Fault kind)
{
    const int k = static_cast<int>(kind);
    if (!g_armed[k].load(std::memory_order_acquire))
        return false;
    // Copied out under the lock, since the notice and the trace run after it is released and
    // another thread may rearm the kind meanwhile. With skip 2 they hold 2 and 3.
    unsigned armed_skip = 0, call = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_armed[k].load(std::memory_order_relaxed))
            return false;
        Arming& arming = g_arming[k];
        ++arming.calls;
        if (arming.skip > 0)
        {
            --arming.skip;
            return false;
        }
        g_armed[k].store(false, std::memory_order_relaxed);
        arming.fired = true;
        armed_skip = arming.armed_skip;
        call = arming.calls;
    }
    if (const FaultNotice notice = g_notice.load(std::memory_order_acquire))
    {
        char line[160];
        const int n = snprintf(line, sizeof line, "hosted: fault %s:%u fired: call %u of %s failed\n", cFaultNames[k],
                               armed_skip, call, cFaultNames[k]);
        // snprintf returns the length the whole line would have had, so a cut line is passed on as
        // the 159 characters that line really holds.
        if (n > 0)
            notice(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    }
    TraceInstantHere(TraceInstant::Fault, hosted::FaultName(kind));
    return true;
}

void SetFaultNotice(FaultNotice notice)
{
    g_notice.store(notice, std::memory_order_release);
}

// The text is built under the lock and written after it, so a slow standard error holds up no
// other caller.
void ReportFaultsAtExit()
{
    std::string report;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (int k = 0; k < cFaultKinds; ++k)
        {
            const Arming& arming = g_arming[k];
            if (!arming.from_setting)
                continue;
            report += std::string("hosted: ") + NameOf(SettingName::Faults) + ": " + Armed(k);
            // Calls are counted only while the kind is armed. A fault that ClearFaults took back
            // before it fired is therefore told as never reached, with the calls made up to then.
            if (arming.fired)
                report += " fired\n";
            else
                report += " was never reached: the run made " + std::to_string(arming.calls) + " call" +
                          (arming.calls == 1 ? "" : "s") + " of " + cFaultNames[k] + " after its arming\n";
        }
    }
    WriteAll(2, report.data(), report.size());
}

void ArmFaultsFromEnvironment()
{
    const char* setting = SettingValue(SettingName::Faults);
    if (!setting)
        return;
    std::string_view rest = setting;
    while (!rest.empty())
    {
        const size_t comma = rest.find(',');
        const std::string_view entry = Trimmed(rest.substr(0, comma));
        // Without a comma the entry was the whole rest, and an empty rest ends the loop. Empty
        // entries, as in "A,,B" or after a last comma, are skipped.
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
        // Without a colon skip stays 0, and the very next call of the kind fails.
        if (colon != std::string_view::npos && !ParseCount(Trimmed(entry.substr(colon + 1)), &skip))
            Malformed(setting, "\"" + ShownSetting(entry) + "\" has no count from 0 to 4294967295 after its colon");
        // Entries are armed one by one, so a kind named twice keeps its last count.
        Arm(kind, skip, true);
    }
}

} // namespace hosted::detail

namespace hosted {

void FailNext(Fault kind, unsigned skip)
{
    detail::Arm(static_cast<int>(kind), skip, false);
}

// Only the flags go down; the records stay for the exit report. Taking the lock makes this wait
// for a ShouldFail that is in the middle of counting.
void ClearFaults()
{
    std::lock_guard<std::mutex> guard(detail::g_lock);
    for (auto& armed : detail::g_armed)
        armed.store(false, std::memory_order_relaxed);
}

} // namespace hosted
