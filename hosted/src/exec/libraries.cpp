// Libraries and interfaces: the stand-in's library bases, their "main"
// interfaces, the globals IExec, IDOS and IUtility (constant-initialised,
// so valid before any constructor runs), OpenLibrary, CloseLibrary,
// GetInterface and DropInterface.
//
// The libraries known by name are exec.library, dos.library,
// utility.library and intuition.library, at the version of the current
// platform release (kVersion); asking for a newer one fails as on the
// platform. Every library has one "main" interface, version 1, shared by
// all openers and counted in its RefCount. Who opened or got what is kept
// per task for the accounting; a close or drop is booked to the caller
// when it holds that library or interface, else to another holder.
#include "src/schedule/futex.h"
#include "src/exec/misuse_stops.h"
#include "src/exec/task_records.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/io_devices.h"
#include "src/exec/device_driver.h"

#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/intuition.h>
#include <proto/utility.h>

#include <mutex>
#include <string.h>
#include <utility>
#include <vector>

namespace hosted::detail {

namespace {

constexpr uint16 kVersion = 54;
constexpr uint16 kRevision = 1;

constexpr Library MakeLibrary(const char* name)
{
    Library lib{};
    lib.lib_Node.ln_Type = NT_LIBRARY;
    lib.lib_Node.ln_Name = const_cast<char*>(name);
    lib.lib_Version = kVersion;
    lib.lib_Revision = kRevision;
    lib.lib_IdString = const_cast<char*>(name);
    return lib;
}

constexpr InterfaceData MakeInterfaceData(Library* base)
{
    InterfaceData data{};
    data.Link.ln_Type = NT_INTERFACE;
    data.Link.ln_Name = const_cast<char*>("main");
    data.LibBase = base;
    data.Version = 1;
    return data;
}

constinit Library g_exec_base = MakeLibrary("exec.library");
constinit Library g_dos_base = MakeLibrary("dos.library");
constinit Library g_utility_base = MakeLibrary("utility.library");
constinit Library g_intuition_base = MakeLibrary("intuition.library");

constinit ExecIFace g_exec_iface{{MakeInterfaceData(&g_exec_base)}};
constinit DOSIFace g_dos_iface{{MakeInterfaceData(&g_dos_base)}};
constinit UtilityIFace g_utility_iface{{MakeInterfaceData(&g_utility_base)}};
// Its EasyRequestArgs is the requester's (requester.cpp).
constinit IntuitionIFace g_intuition_iface{{MakeInterfaceData(&g_intuition_base)}};

struct Known
{
    Library* base;
    Interface* main;
};

constinit const Known kLibraries[] = {
    {&g_exec_base, &g_exec_iface},
    {&g_dos_base, &g_dos_iface},
    {&g_utility_base, &g_utility_iface},
    {&g_intuition_base, &g_intuition_iface},
};

// (object, holder) pairs of library opens and interface gets. Made on
// first use and never destroyed, as closes may run in static destructors.
std::mutex& HoldLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::pair<const void*, Task*>>& Holds()
{
    static auto* holds = new std::vector<std::pair<const void*, Task*>>;
    return *holds;
}

void AddHold(const void* object, Task* holder)
{
    std::lock_guard<std::mutex> guard(HoldLock());
    Holds().emplace_back(object, holder);
}

// Removes one hold of object, the caller's if it has one; NULL when nobody
// holds it.
bool RemoveHold(const void* object, Task* me, Task** holder)
{
    std::lock_guard<std::mutex> guard(HoldLock());
    auto& holds = Holds();
    auto found = holds.end();
    for (auto it = holds.begin(); it != holds.end(); ++it)
        if (it->first == object)
        {
            found = it;
            if (it->second == me)
                break;
        }
    if (found == holds.end())
        return false;
    *holder = found->second;
    holds.erase(found);
    return true;
}

const Known* FindKnown(const Library* base)
{
    for (const Known& k : kLibraries)
        if (k.base == base)
            return &k;
    return nullptr;
}

// The open counts live in the platform's records, which the 32-bit build
// packs to two bytes: a 4-byte count there may be misaligned for an atomic
// instruction (PowerPC faults on it), so the counts are changed under a lock.
FutexLock g_count_lock;

template <typename T>
void AddCount(T& field, int delta)
{
    LockGuard guard(g_count_lock);
    field = static_cast<T>(field + delta);
}

} // namespace

} // namespace hosted::detail

constinit ExecIFace* IExec = &hosted::detail::g_exec_iface;
constinit DOSIFace* IDOS = &hosted::detail::g_dos_iface;
constinit UtilityIFace* IUtility = &hosted::detail::g_utility_iface;

using namespace hosted::detail;

struct Library* ExecIFace::OpenLibrary(CONST_STRPTR name, uint32 version)
{
    if (ShouldFail(hosted::Fault::OpenLibrary))
        return nullptr;
    if (!name)
        return nullptr;
    for (const Known& k : kLibraries)
    {
        if (strcmp(k.base->lib_Node.ln_Name, name) != 0)
            continue;
        if (version > k.base->lib_Version)
            return nullptr;
        Task* me = CurrentTask();
        AddHold(k.base, me);
        AddCount(k.base->lib_OpenCnt, +1);
        Account(Resource::LibraryOpen, me, +1);
        return k.base;
    }
    return nullptr;
}

void ExecIFace::CloseLibrary(struct Library* library)
{
    if (!library)
        return;
    if (!FindKnown(library))
        StopOnMisuse<Misuse::NotALibrary>("CloseLibrary", library);
    Task* holder = nullptr;
    if (!RemoveHold(library, CurrentTask(), &holder))
        StopOnMisuse<Misuse::LibraryClosedTooOften>("CloseLibrary", library, library->lib_Node.ln_Name);
    AddCount(library->lib_OpenCnt, -1);
    Account(Resource::LibraryOpen, holder, -1);
}

struct Interface* ExecIFace::GetInterface(struct Library* library, CONST_STRPTR name, uint32 version,
                                          const struct TagItem* /*tags*/)
{
    if (ShouldFail(hosted::Fault::GetInterface))
        return nullptr;
    if (!library || !name || strcmp(name, "main") != 0 || version > 1)
        return nullptr;
    Interface* iface = nullptr;
    if (const Known* k = FindKnown(library))
        iface = k->main;
    else
        iface = DeviceInterface(library);
    if (!iface)
        return nullptr;
    Task* me = CurrentTask();
    AddHold(iface, me);
    AddCount(iface->Data.RefCount, +1);
    Account(Resource::Interface, me, +1);
    return iface;
}

void ExecIFace::DropInterface(struct Interface* iface)
{
    if (!iface)
        return;
    Task* holder = nullptr;
    if (!RemoveHold(iface, CurrentTask(), &holder))
        StopOnMisuse<Misuse::InterfaceDroppedTooOften>("DropInterface", iface);
    AddCount(iface->Data.RefCount, -1);
    Account(Resource::Interface, holder, -1);
}
