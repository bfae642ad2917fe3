#ifndef HOSTED_STARTUP_HOOKS_H
#define HOSTED_STARTUP_HOOKS_H
/* What program start-up offers to the optional parts of the stand-in. */

struct Task;

namespace hosted::detail {

/* The process of main, adopted by start-up before the program's static
   constructors run. */
Task* MainTask();

/* The console, present only in programs that link it (weak: null when
   absent). Start-up calls ConsoleStart before the program's static
   constructors, and ConsoleStop on every way out (return from main,
   exit(), a fatal signal). */
void ConsoleStart() __attribute__((weak));
void ConsoleStop() __attribute__((weak));

} // namespace hosted::detail

#endif
