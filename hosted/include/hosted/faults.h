#ifndef HOSTED_FAULTS_H
#define HOSTED_FAULTS_H
/* Fault injection, for tests: makes one call of a kind fail the way the
   platform fails it. Faults count calls in the order the program makes
   them, in every task. The setting QOR_HOSTED_FAULTS
   ("PortAlloc", "PortAlloc:2,OpenDevice") arms faults from the start of
   a program: a comma-separated list of KIND, which fails the first such
   call, or KIND:N, which fails the one after N successful ones (N from 0
   to 4294967295); KIND is a name of cFaultNames, in any case, and
   spaces around the parts do not count. A malformed setting ends the
   program before main with one line on standard error and exit status 2.
   A fault that fires says so in the debug output (QOR_HOSTED_DEBUG),
   and at its end a program run with the setting says on standard error
   which of its faults fired and which were never reached. Callable from
   any task. */

#include <ostream>

namespace hosted {

enum class Fault
{
    PortAlloc,      /* AllocSysObject(ASOT_PORT) gives NULL */
    SemaphoreAlloc, /* AllocSysObject(ASOT_SEMAPHORE) gives NULL */
    IORequestAlloc, /* AllocSysObject(ASOT_IOREQUEST) gives NULL */
    SignalAlloc,    /* AllocSignal gives -1 */
    OpenLibrary,    /* OpenLibrary gives NULL */
    GetInterface,   /* GetInterface gives NULL */
    OpenDevice,     /* OpenDevice gives IOERR_OPENFAIL */
    DeviceBase,     /* OpenDevice gives 0 with a NULL io_Device, and opens nothing */
    CreateProcess,  /* CreateNewProc(Tags) gives NULL */
    Format          /* ASPrintf gives NULL */
};

/* The number of kinds, and each kind's name in the enum's order: the one
   table of the names that QOR_HOSTED_FAULTS and the tests use. */
inline constexpr int cFaultKinds = static_cast<int>(Fault::Format) + 1;
inline constexpr const char* cFaultNames[cFaultKinds] = {
    "PortAlloc",    "SemaphoreAlloc", "IORequestAlloc", "SignalAlloc",   "OpenLibrary",
    "GetInterface", "OpenDevice",     "DeviceBase",     "CreateProcess", "Format",
};

/* Whether every kind has a name: a name left out of cFaultNames would
   leave a null at its end, which its fixed size does not refuse. */
constexpr bool EveryFaultNamed()
{
    for (const char* name : cFaultNames)
        if (!name || !*name)
            return false;
    return true;
}
static_assert(EveryFaultNamed(), "cFaultNames must name every kind of Fault, in its order");

/* The name of kind, as QOR_HOSTED_FAULTS spells it. */
constexpr const char* FaultName(Fault kind)
{
    return cFaultNames[static_cast<int>(kind)];
}

/* Shows kind by its name in test output (GoogleTest finds it by its
   argument's namespace). */
inline void PrintTo(Fault kind, std::ostream* os)
{
    *os << FaultName(kind);
}

/* Arms one failure of kind: the call after skip successful ones fails.
   Arming a kind again replaces its earlier arming. */
void FailNext(Fault kind, unsigned skip = 0);

/* Disarms every fault. */
void ClearFaults();

} // namespace hosted

#endif
