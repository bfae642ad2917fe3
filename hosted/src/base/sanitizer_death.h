#ifndef HOSTED_SANITIZER_DEATH_H
#define HOSTED_SANITIZER_DEATH_H
/* A sanitizer's report (AddressSanitizer's, UndefinedBehaviorSanitizer's)
   ends the program by its own death path, past on_exit and past the
   signals' handlers (a report of a null store comes before the store's
   SIGSEGV). The ways out that must still say something there (the replay
   line, the trace) each add a hook here, which every runtime's death
   callback runs, in the order added. Without a sanitizer nothing runs
   them. For start-up, while main's thread is the only one. */

namespace hosted::detail {

/* Adds hook (async-signal-safe: a report may come from anywhere, inside
   malloc too); at most four hooks in all. */
void AddSanitizerDeathHook(void (*hook)());

} // namespace hosted::detail

#endif
