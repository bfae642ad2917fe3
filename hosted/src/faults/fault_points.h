#ifndef HOSTED_FAULT_POINTS_H
#define HOSTED_FAULT_POINTS_H
/* The stand-in's side of injected faults (<hosted/faults.h> is the tests'
   side): every call that can fail asks ShouldFail once before it does
   anything. Callable from any thread; allocates nothing. */

#include <hosted/faults.h>

#include <stddef.h>

namespace hosted::detail {

/* Counts one call of that kind; true: fail it now (the armed one). */
bool ShouldFail(hosted::Fault kind);
/* Where a fault that fires is told: a line "hosted: fault KIND:N fired:
   call C of KIND failed" (N as armed, C counted from the arming), which
   notice writes whole. Exec's debug output registers it at start-up
   (src/exec/debug_output.h); until then, and with none, nothing is told.
   notice is called on the failing call's thread, under no lock of the
   faults, and must not call the stand-in's calls. */
typedef void (*FaultNotice)(const char* line, size_t length);
void SetFaultNotice(FaultNotice notice);
/* At the program's end (start-up calls it): one line on standard error
   for each kind that QOR_HOSTED_FAULTS armed, saying that it fired, or
   that it was never reached and how many calls of its kind the run made
   (a run that never reached its fault tested nothing). Nothing without
   the setting. */
void ReportFaultsAtExit();
/* Arms the faults of QOR_HOSTED_FAULTS; a malformed setting ends the
   program with one line on standard error and exit status 2. Called once
   by start-up. */
void ArmFaultsFromEnvironment();

} // namespace hosted::detail

#endif
