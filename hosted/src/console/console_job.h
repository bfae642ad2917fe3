#ifndef HOSTED_CONSOLE_JOB_H
#define HOSTED_CONSOLE_JOB_H
/* Ctrl-Z in key mode, where the terminal raises no signal itself: the
   console's reader stops the program as the terminal would.

   The terminal sends SIGTSTP to its foreground process group, and the
   kernel discards it for an orphaned group, one with no process whose
   parent is in another group of the same session: no shell there could
   continue it. For such a group (a program that leads a session of its
   own, under setsid or a pseudo-terminal of a test) Ctrl-Z does nothing,
   as at a terminal; the console's stop handler, which would leave key
   mode first, never runs for a stop that cannot happen. */

namespace hosted::detail {

/* The reader's, on Ctrl-Z: SIGTSTP to the process group (a pipeline
   stops as one job), unless the group is orphaned. The handler of the
   stop restores the terminal, SIGCONT takes key mode again
   (console_signals.h). */
void StopAsAJob();

} // namespace hosted::detail

#endif
