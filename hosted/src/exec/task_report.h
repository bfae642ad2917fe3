#ifndef HOSTED_TASK_REPORT_H
#define HOSTED_TASK_REPORT_H
/* The report of every task that SIGQUIT writes before it ends the program:
   each task by name, the signals it waits for and what holds them where
   the stand-in knows it (the port that owns a bit, a timer.device request
   pending on that port, the semaphore a task waits to obtain and its
   owner), and the tasks that run. A pending timer.device request shows
   its time as sent and how far off it is due, in program time.

   The report is made for a signal handler: it allocates nothing, formats
   into a buffer on the stack, writes with write(2), and only tries the
   stand-in's locks; where one is held it says "(busy)" and goes on (a
   thread that the signal stopped may hold it). What it reads may change
   while it reads: the report may be a little stale, never a hang. */

namespace hosted::detail {

/* Writes the report to fd. Async-signal-safe as described above; callable
   from any thread. */
void WriteTaskReport(int fd);

/* Start-up's: when SIGQUIT has its default action, installs a handler
   that writes the report to standard error and then ends the program by
   SIGQUIT. The console, which takes SIGQUIT itself, calls
   WriteTaskReport from its own handler. */
void InstallTaskReportOnQuit();

} // namespace hosted::detail

#endif
