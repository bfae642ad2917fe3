#ifndef HOSTED_CONSOLE_H
#define HOSTED_CONSOLE_H
/* The console: the break keys CTRL-C to CTRL-F of a program, raised as
   its main task's signals SIGBREAKF_CTRL_C to SIGBREAKF_CTRL_F.

   Opting in: a program takes the console by linking the CMake target
   qor_hosted_console (a static archive) besides qor_hosted; its code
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
     exit(), abort(), an uncaught exception, and every signal whose
     default action ends the program (restored, then the signal takes its
     default course, so the exit status is the signal's). A stop signal
     (SIGTSTP, SIGTTIN, SIGTTOU) restores them before the program stops;
     SIGCONT puts the terminal back into key mode if the program is in the
     foreground then (after a shell's fg; not after bg). In key mode the
     terminal raises no signal itself, so the console does what its keys
     would: Ctrl-Z stops the program's process group by SIGTSTP (the
     terminal's modes restored first, and key mode taken again at fg),
     and Ctrl-\ raises SIGQUIT (the task report, then the end). The
     platform has neither key; nothing of the library uses them.
   - Standard input a pipe or a file: the bytes 0x03 to 0x06 read from it
     raise CTRL-C to CTRL-F, other bytes are skipped, and the end of input
     ends only the reading. The program gives its standard input to the
     console.
   - SIGINT and SIGTERM raise CTRL-C instead of ending the program, every
     one of them, up to the program's exit: none ends it, not even while
     it ends after a first CTRL-C. A program that does not answer CTRL-C
     is ended by another signal (SIGHUP, SIGQUIT, SIGKILL).
   - A signal ignored when the program starts stays ignored, and one with
     a handler of its own stays with that handler; only a handler of a
     fault or of SIGABRT (a sanitizer's) gets the terminal restored first.
   - While a requester waits at the terminal, it gets the keys.
   - Standard input, output or error closed at the start (prog <&- >&-)
     is opened on /dev/null first, so that none of the console's own
     descriptors takes its place.

   Breaks from another shell: the command qor-break (built into the build
   tree's hosted/ folder) sends them, as the platform's Break command does:
       qor-break PID|NAME c|d|e|f
       qor-break --list
   (NAME: the one program of that name that has the console; --list:
   every program that has it, found by the sockets' names in
   /proc/net/unix.) It talks to the console over the Unix socket of the abstract name
   "qor-console.PID" (PID the program's process id; an abstract socket has
   no file and goes with its process): a client connects, writes one
   letter c, d, e or f per break (either case), and reads one byte back per
   letter, the letter itself once its break is raised or '?' for any other
   byte. The console serves only clients of its own user, or root (it
   checks SO_PEERCRED; any other gets the byte '!' and the connection
   closed, unread), at most eight at a time, and cuts each off after
   16 letters, 500 ms, or an answer it cannot hand over at once: no client
   can delay a break or a signal. A program without the console has no
   such socket: nothing can reach it this way, and nothing reaches it by
   mistake.

   A name proves nothing: any local user can bind an abstract name first,
   for a program that takes no breaks or one about to start. So qor-break
   checks, on each connection and before it sends anything, that the
   server's credentials (SO_PEERCRED) are the program's own: its process
   id, and the user that owns the process. A socket that fails the check
   is neither listed nor sent to, and the squatter receives nothing. A
   program whose name is taken says so in one line of debug output and
   listens on a name of its own, "qor-console.PID.SUFFIX" (16 random
   hexadecimal digits), which qor-break finds beside the taken one in
   /proc/net/unix and checks the same way. */

#include <stddef.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/types.h>
#include <unistd.h>

namespace hosted {

/* The start of the console's socket name; the process id follows. */
constexpr char kBreakSocketPrefix[] = "qor-console.";
/* The answer to a client that is refused (not of the program's user, nor
   root), before the console closes the connection. */
constexpr char kRefusedAnswer = '!';

/* Fills address with the console socket's address for process pid, for
   bind or connect: gives the address's length. With a suffix (not 0), the
   name of the program's own when its name is taken: "qor-console.PID."
   and the suffix in 16 hexadecimal digits. */
inline socklen_t BreakSocketAddress(pid_t pid, sockaddr_un& address, unsigned long long suffix = 0)
{
    address = {};
    address.sun_family = AF_UNIX;
    /* Abstract: the name starts after a NUL byte and has no terminator. */
    const int length =
        suffix == 0 ? snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s%ld", kBreakSocketPrefix,
                               static_cast<long>(pid))
                    : snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s%ld.%016llx",
                               kBreakSocketPrefix, static_cast<long>(pid), suffix);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

/* A client of the console of process pid: a connected socket, or -1 (no
   such console, or its listen queue is full). socket_flags are added to
   the socket's type (SOCK_NONBLOCK: the connect does not wait). */
inline int ConnectToConsole(pid_t pid, int socket_flags = 0)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | socket_flags, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address;
    const socklen_t size = BreakSocketAddress(pid, address);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace hosted

#endif
