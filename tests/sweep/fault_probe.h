#ifndef QOR_TESTS_SWEEP_FAULT_PROBE_H
#define QOR_TESTS_SWEEP_FAULT_PROBE_H
/* Watches the stand-in's fault points, for the failure sweep. A program
   linked with fault_probe.cpp and -Wl,--wrap for the stand-in's internal
   fault check (see CMakeLists.txt) sees every call that a fault of a kind
   could fail: it counts them per kind, and it notes which armed fault did
   fail a call, and in which phase of the run (a name the run sets). With
   QOR_SWEEP_REPORT=PATH in the environment the counts are written to PATH
   at exit, as lines "KIND CALLS FIRED", for a program whose run another
   one sweeps. Callable from any task. The kinds' names are
   hosted::cFaultNames. */

#include <hosted/faults.h>

#include <string>

namespace sweep {

using hosted::cFaultKinds;

/* Every fault kind, in the order of hosted::Fault, for the sweeps' test
   parameters. */
inline const hosted::Fault cAllFaults[cFaultKinds] = {hosted::Fault::PortAlloc,      hosted::Fault::SemaphoreAlloc,
                                                      hosted::Fault::IORequestAlloc, hosted::Fault::SignalAlloc,
                                                      hosted::Fault::OpenLibrary,    hosted::Fault::GetInterface,
                                                      hosted::Fault::OpenDevice,     hosted::Fault::DeviceBase,
                                                      hosted::Fault::CreateProcess,  hosted::Fault::Format};

/* Forgets the counts and what fired. */
void ResetProbe();

/* Calls of kind since the last reset. */
unsigned Calls(hosted::Fault kind);

/* Whether a call of kind failed since the last reset, and the phase that
   was set when it did ("" when none was). */
bool Fired(hosted::Fault kind);
std::string FiredPhase(hosted::Fault kind);

/* Names the phase of the run from here on; phase must live as long as the
   program (a string literal). */
void SetPhase(const char* phase);

} // namespace sweep

#endif
