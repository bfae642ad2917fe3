// Fault injection: FailNext, ClearFaults, and QOR_HOSTED_FAULTS.
#include "internal.h"

#include <hosted/faults.h>

#include <mutex>
#include <stdlib.h>
#include <string.h>

namespace hosted::detail {

namespace {

// Format must stay the enum's last kind: the sizes of the name table and of both state arrays are
// its value plus one.
constexpr int kKinds = static_cast<int>(hosted::Fault::Format) + 1;

// The names QOR_HOSTED_FAULTS uses, in the enum's order.
constexpr const char* kNames[kKinds] = {
    "PortAlloc",  "SemaphoreAlloc", "IORequestAlloc", "SignalAlloc",   "OpenLibrary",
    "GetInterface", "OpenDevice",   "DeviceBase",     "CreateProcess", "Format",
};

// armed[k] is read without the lock on every call of kind k; the count of
// calls still to let through is read and written under it.
std::atomic<bool> g_armed[kKinds] = {};
unsigned g_skip[kKinds] = {};
constinit std::mutex g_lock;

// Arming a kind again replaces the count it had, so the last call wins. The flag goes up after the
// count, and both change under the lock, so a caller in ShouldFail never pairs a new flag with an
// old count.
void Arm(int kind, unsigned skip)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_skip[kind] = skip;
    g_armed[kind].store(true, std::memory_order_release);
}

} // namespace

// An unarmed kind costs one atomic load. An armed one counts down and then disarms itself: with
// skip 2, two calls return false (2 to 1, 1 to 0), the third returns true, and later ones pass
// until the kind is armed again.
bool ShouldFail(hosted::Fault kind)
{
    const int k = static_cast<int>(kind);
    if (!g_armed[k].load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_lock);
    // Another thread may have fired or cleared the fault between the first look and the lock;
    // without this second look two callers could both fail. Relaxed is enough, as the lock orders
    // it.
    if (!g_armed[k].load(std::memory_order_relaxed))
        return false;
    if (g_skip[k] > 0)
    {
        --g_skip[k];
        return false;
    }
    g_armed[k].store(false, std::memory_order_relaxed);
    return true;
}

void ArmFaultsFromEnvironment()
{
    const char* setting = getenv("QOR_HOSTED_FAULTS");
    if (!setting)
        return;
    const char* p = setting;
    while (*p)
    {
        while (*p == ' ' || *p == ',')
            ++p;
        if (!*p)
            break;
        const char* end = p + strcspn(p, ",");
        // The search stops at the entry's end, so in "PortAlloc,Format:2" the colon belongs to
        // Format alone.
        const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
        const char* name_end = colon ? colon : end;
        while (name_end > p && name_end[-1] == ' ')
            --name_end;
        const size_t name_length = static_cast<size_t>(name_end - p);
        int kind = -1;
        // Comparing the lengths too keeps a mere prefix such as "Port" from matching PortAlloc.
        for (int k = 0; k < kKinds; ++k)
            if (strlen(kNames[k]) == name_length && strncmp(kNames[k], p, name_length) == 0)
                kind = k;
        if (kind < 0)
            FatalF("QOR_HOSTED_FAULTS", setting, "unknown fault kind \"%.*s\" (known: PortAlloc, SemaphoreAlloc, "
                   "IORequestAlloc, SignalAlloc, OpenLibrary, GetInterface, OpenDevice, DeviceBase, CreateProcess, "
                   "Format)", static_cast<int>(name_length), p);
        unsigned skip = 0;
        if (colon)
        {
            char* number_end = nullptr;
            const unsigned long n = strtoul(colon + 1, &number_end, 10);
            while (number_end && *number_end == ' ')
                ++number_end;
            // The number must reach the entry's end: "PortAlloc:2x" stops at the x and is refused.
            if (number_end == colon + 1 || number_end != end || n > 0xFFFFFFFFul)
                FatalF("QOR_HOSTED_FAULTS", setting, "\"%.*s\" is not KIND or KIND:N with a count N",
                       static_cast<int>(end - p), p);
            skip = static_cast<unsigned>(n);
        }
        Arm(kind, skip);
        p = end;
    }
}

} // namespace hosted::detail

namespace hosted {

void FailNext(Fault kind, unsigned skip)
{
    detail::Arm(static_cast<int>(kind), skip);
}

// The counts may stay: they are read only while a kind is armed, and Arm sets them anew.
void ClearFaults()
{
    std::lock_guard<std::mutex> guard(detail::g_lock);
    for (auto& armed : detail::g_armed)
        armed.store(false, std::memory_order_relaxed);
}

} // namespace hosted
