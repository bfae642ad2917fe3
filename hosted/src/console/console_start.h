#ifndef HOSTED_CONSOLE_START_H
#define HOSTED_CONSOLE_START_H
/* The console's start and stop, which start-up calls. The console is an
   archive of its own (qor_hosted_console) that a program may leave out:
   start-up names these weakly, and they are null in a program without
   the console. */

namespace hosted::detail {

/* Start-up calls ConsoleStart on main's task before the program's static
   constructors, once the settings are read and main is a task, and
   ConsoleStop on every way out (return from main, exit(), a fatal signal,
   the deadlock report). Both are idempotent. */
void ConsoleStart() __attribute__((weak));
void ConsoleStop() __attribute__((weak));

} // namespace hosted::detail

#endif
