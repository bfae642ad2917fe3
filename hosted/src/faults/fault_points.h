#ifndef HOSTED_FAULT_POINTS_H
#define HOSTED_FAULT_POINTS_H
/* The stand-in's side of injected faults (<hosted/faults.h> is the tests'
   side): every call that can fail asks ShouldFail once before it does
   anything. Callable from any thread; allocates nothing. */

#include <hosted/faults.h>

namespace hosted::detail {

/* Counts one call of that kind; true: fail it now (the armed one). */
bool ShouldFail(hosted::Fault kind);
/* Arms the faults of QOR_HOSTED_FAULTS; a malformed setting ends the
   program with one line on standard error and exit status 2. Called once
   by start-up. */
void ArmFaultsFromEnvironment();

} // namespace hosted::detail

#endif
