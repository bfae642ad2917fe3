#ifndef HOSTED_CONSOLE_SIGNALS_H
#define HOSTED_CONSOLE_SIGNALS_H
/* The console's host signals and its hold on the terminal. The signal
   handlers only restore the terminal (tcsetattr is async-signal-safe) and
   write one byte, a break's code, to the console's wake pipe; the
   console's reader raises the break. */

#include <signal.h>
#include <termios.h>

namespace hosted::detail {

/* Codes written to the wake pipe: 0 to 3 raise CTRL-C to CTRL-F; kWakeCode
   only makes the reader look at its state again. */
constexpr unsigned char kWakeCode = 0x10;

/* Puts standard input, a terminal in the program's foreground, into key
   mode, keeping its modes for RestoreTerminal. False when it cannot. */
bool TakeTerminal();
/* Puts the terminal's modes back, once; async-signal-safe. */
void RestoreTerminal();

/* Installs the handlers: SIGINT and SIGTERM raise CTRL-C; with fatal,
   the fatal signals restore the terminal before they take their course.
   Codes go to wake_fd. */
void InstallConsoleSignals(int wake_fd, bool fatal);
/* Under ThreadSanitizer, which runs a handler only when its thread next
   calls a function it intercepts (a task asleep in a raw futex call never
   does): SteerConsoleSignals, called by the thread that starts the console
   before it starts other threads, blocks the console's signals there and
   so in every thread made later; the reader calls AcceptConsoleSignals to
   take them, asleep in poll, which is intercepted. Elsewhere both do
   nothing, so that no program (and nothing it runs) inherits a blocked
   signal. */
void SteerConsoleSignals();
void AcceptConsoleSignals();

/* Gives every signal installed its earlier action back. */
void RemoveConsoleSignals();

} // namespace hosted::detail

#endif
