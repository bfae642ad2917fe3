#ifndef HOSTED_FAULTS_H
#define HOSTED_FAULTS_H
/* Fault injection, for tests: makes one call of a kind fail the way the
   platform fails it. Faults count calls in the order the program makes
   them, in every task. The setting QOR_HOSTED_FAULTS
   ("PortAlloc", "PortAlloc:2,OpenDevice") arms faults from the start of
   a program: KIND fails the first such call, KIND:N the one after N
   successful ones. Callable from any task. */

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

/* Arms one failure of kind: the call after skip successful ones fails.
   Arming a kind again replaces its earlier arming. */
void FailNext(Fault kind, unsigned skip = 0);

/* Disarms every fault. */
void ClearFaults();

} // namespace hosted

#endif
