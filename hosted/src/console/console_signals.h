#ifndef HOSTED_CONSOLE_SIGNALS_H
#define HOSTED_CONSOLE_SIGNALS_H
/* The console's host signals and its hold on the terminal. The handlers
   only restore or retake the terminal (tcsetattr is async-signal-safe),
   write one byte, a break's code, to the console's wake pipe, and give a
   signal its default course; the console's reader raises the breaks.

   Which signals the console takes, once, at its start:
   - SIGINT and SIGTERM raise CTRL-C, every time, for as long as the
     process lives (also while it ends: they never end it).
   - Every signal whose default action ends the process (faults, abort,
     SIGPIPE, SIGHUP, SIGQUIT, SIGUSR1/2, the timers' signals, the real-time
     signals, ...) restores the terminal and then takes its default
     course, so that the exit status is the signal's.
   - SIGTSTP, SIGTTIN and SIGTTOU restore the terminal and then stop the
     process by their default action; SIGCONT puts the terminal back into
     key mode when the process is in the foreground.
   A signal that is ignored when the console starts stays ignored (the
   program's starter or the program wants it so; for SIGINT this is how a
   shell starts a background job without job control). A signal with a
   handler of its own stays with that handler, which answers it, except
   the faults and SIGABRT: their handler (a sanitizer's report, a crash
   reporter) ends the process, so the console's goes in front of it,
   restores the terminal and hands the signal on. */

#include <signal.h>
#include <termios.h>

namespace hosted::detail {

/* Codes written to the wake pipe: 0 to 3 raise CTRL-C to CTRL-F; kWakeCode
   only makes the reader look at its state again. */
constexpr unsigned char kWakeCode = 0x10;

/* Puts standard input, a terminal in the program's foreground, into key
   mode, keeping its modes for RestoreTerminal. False when it cannot. */
bool TakeTerminal();
/* Puts the terminal's modes back for good (a later SIGCONT leaves them);
   async-signal-safe. */
void RestoreTerminal();

/* Installs the handlers (see above); codes go to wake_fd. Called once,
   before the console's reader starts. */
void InstallConsoleSignals(int wake_fd);
/* Under ThreadSanitizer, which runs a handler only when its thread next
   calls a function it intercepts (a task asleep in a raw futex call never
   does), and now and then not at all: SteerConsoleSignals, called by the
   thread that starts the console before it starts other threads, blocks
   the console's signals that others send there, and so in every thread
   made later; the reader then takes them from SteeredSignals, a signalfd
   it polls, and gives each its course with TakeSteeredSignals, as the
   handlers would. Elsewhere SteerConsoleSignals does nothing and
   SteeredSignals gives -1, so that no program (and nothing it runs)
   inherits a blocked signal. */
void SteerConsoleSignals();
/* The reader's only: the descriptor to poll, or -1. */
int SteeredSignals();
/* The reader's only, when SteeredSignals is readable. */
void TakeSteeredSignals(int fd);

} // namespace hosted::detail

#endif
