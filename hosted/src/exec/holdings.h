#ifndef HOSTED_HOLDINGS_H
#define HOSTED_HOLDINGS_H
/* What each task holds of the system: counted by the calls that acquire
   and release (on the acquiring task, and on the holder at the release),
   read by HeldBy and reported at the program's end. The counts live in
   the task records (task_records.h). */

#include "src/exec/resource_kinds.h"

#include <exec/tasks.h>

namespace hosted::detail {

/* Adds delta to what task holds of kind (for HeldBy and the exit report).
   Callable from any thread; allocates nothing. */
void Account(Resource kind, Task* task, int delta);
/* Writes the report of what is still held to standard error, if anything
   is; returns true when something was reported. Called at the program's
   end. */
bool ReportHoldings();

} // namespace hosted::detail

#endif
