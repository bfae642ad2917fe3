#ifndef HOSTED_CONSOLE_H
#define HOSTED_CONSOLE_H
/* The console: the break keys CTRL-C to CTRL-F of a program, raised as
   its main task's signals SIGBREAKF_CTRL_C to SIGBREAKF_CTRL_F.

   Opting in: a program takes the console by linking the CMake target
   qor_hosted_console (an object library) besides qor_hosted; its code
   needs no line of its own. Start-up starts the console before main and
   stops it on every way out. Programs that do not link it keep their
   terminal, their standard input and their signals as they are.

   What the console does while it runs:
   - Standard input at a terminal, the program in the terminal's
     foreground: the terminal goes into key mode (ICANON, ECHO, ISIG and
     IEXTEN off, IXON off so that Ctrl-S cannot stop the output; output
     modes untouched, so "\n" still ends lines), and the keys Ctrl-C,
     Ctrl-D, Ctrl-E and Ctrl-F raise the breaks; other keys do nothing.
     The terminal's modes are restored on every way out: return from main,
     exit(), an uncaught exception, SIGTERM, and the fatal signals SIGSEGV,
     SIGBUS, SIGFPE, SIGILL, SIGABRT and SIGQUIT (restored, then the
     signal goes on to its earlier handler or its default action).
   - Standard input a pipe or a file: the bytes 0x03 to 0x06 read from it
     raise CTRL-C to CTRL-F, other bytes are skipped, and the end of input
     ends only the reading. The program gives its standard input to the
     console.
   - SIGINT and SIGTERM raise CTRL-C instead of ending the program. A
     second SIGTERM ends it (terminal restored), for a program that does
     not answer CTRL-C.
   - While a requester waits at the terminal, it gets the keys.

   Breaks from another shell: the command qor-break (built into the build
   tree's hosted/ folder) sends them, as the platform's Break command does:
       qor-break PID c|d|e|f
   It talks to the console over the Unix socket of the abstract name
   "qor-console.PID" (PID the program's process id; an abstract socket has
   no file and goes with its process): a client connects, writes one
   letter c, d, e or f per break (either case), and reads one byte back per
   letter, the letter itself once its break is raised or '?' for any other
   byte. The console serves only clients of its own user, or root (it
   checks SO_PEERCRED). A program without the console has no such socket:
   nothing can reach it this way, and nothing reaches it by mistake. */

namespace hosted {

/* The start of the console's socket name; the process id follows. */
constexpr char kBreakSocketPrefix[] = "qor-console.";

} // namespace hosted

#endif
