#ifndef HOSTED_RESOURCE_KINDS_H
#define HOSTED_RESOURCE_KINDS_H
/* The kinds of what a task holds of the system, and the one table of their
   names: the exit report and HeldBy count by them, and the registry of
   system objects names an object's kind by them in its misuse messages.
   Constants only. */

#include <hosted/accounting.h>

#include <stdint.h>

namespace hosted::detail {

enum class Resource : uint8_t
{
    Signal,
    Port,
    Semaphore,
    IORequest,
    DeviceOpen,
    LibraryOpen,
    Interface,
    String /* the last */
};
constexpr int kResourceKinds = 8;
static_assert(static_cast<int>(Resource::String) + 1 == kResourceKinds, "kResourceKinds must count every Resource");

struct ResourceKind
{
    Resource resource;
    const char* singular;         /* "message port" */
    const char* plural;           /* "message ports" */
    unsigned hosted::Held::*held; /* its count in HeldBy's result */
};

/* In Resource's order. */
inline constexpr ResourceKind kResourceKindTable[kResourceKinds] = {
    {Resource::Signal, "signal bit", "signal bits", &hosted::Held::signals},
    {Resource::Port, "message port", "message ports", &hosted::Held::ports},
    {Resource::Semaphore, "semaphore", "semaphores", &hosted::Held::semaphores},
    {Resource::IORequest, "IO request", "IO requests", &hosted::Held::io_requests},
    {Resource::DeviceOpen, "device open", "device opens", &hosted::Held::device_opens},
    {Resource::LibraryOpen, "library open", "library opens", &hosted::Held::library_opens},
    {Resource::Interface, "interface", "interfaces", &hosted::Held::interfaces},
    {Resource::String, "formatted string", "formatted strings", &hosted::Held::strings},
};

constexpr bool TableInResourceOrder()
{
    for (int k = 0; k < kResourceKinds; ++k)
        if (static_cast<int>(kResourceKindTable[k].resource) != k)
            return false;
    return true;
}
static_assert(TableInResourceOrder(), "kResourceKindTable must list the kinds in Resource's order");

constexpr const ResourceKind& KindOf(Resource resource)
{
    return kResourceKindTable[static_cast<int>(resource)];
}

} // namespace hosted::detail

#endif
