#ifndef HOSTED_RACE_DETECTOR_H
#define HOSTED_RACE_DETECTOR_H
/* The program's own memory under the one-CPU schedules: every load and
   store that the compiler's instrumentation reports (entry_points.cpp)
   comes here, from the task that holds the CPU.

   - Sharing. An access to memory (in granules of 8 bytes) that more than
     one task has touched in this run, or that the setting names as shared
     (hosted::Setting::shared_memory, found by an earlier run of an
     exploration), is a switch point of its own (SwitchAt::Access) before
     the access, under the policies that switch at accesses (scheduler.h's
     AccessesSwitch), with the step that follows touching the memory's
     stable name (address_names.h). The task's own stack is skipped (one
     compare); memory only one task has touched costs a look-up and no
     switch. When a second task first touches memory, the policy is told
     (NoteSharedMemory), so that an exploration can carry the name on.
   - Races. Each granule keeps its last few accesses (task, clock entry,
     place, bytes, read or write). Two accesses of different tasks to
     overlapping bytes, at least one a write, of which the earlier is not
     ordered before the later by the platform's synchronisation
     (happens_before.h): a data race, reported at once on standard error
     (race_report.h), each pair of places once, whether or not the values
     go wrong. The run then fails at its end (RacesFound). Off with
     QOR_HOSTED_RACES=off (the switch points stay).

   Limits, chosen for cost: a granule keeps 4 accesses (a fifth drops the
   oldest, which may hide a race with it); memcpy, memset and the
   stand-in's own accesses are not instrumented; nothing is tracked in
   host mode, where tasks run in parallel (ThreadSanitizer is the tool
   there). */

#include <stdint.h>

namespace hosted::detail {

/* An instrumented access of size bytes (1 to 16) at address, by the code
   at pc (the instrumented call's return address). */
void OnAccess(uintptr_t address, unsigned size, bool write, uintptr_t pc);

/* An atomic operation of size bytes at address, by the code at pc: a
   switch point where the memory is shared, as an access is; never a
   race (its orderings are happens_before.h's). */
void OnAtomic(uintptr_t address, unsigned size, uintptr_t pc);

/* Whether a race has been reported in this run. Any thread. */
bool RacesFound();
/* The exit status of a run that reported a race (start-up ends it so, as
   ThreadSanitizer does). */
constexpr int kRaceStatus = 66;

} // namespace hosted::detail

#endif
