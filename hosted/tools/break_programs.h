#ifndef HOSTED_TOOLS_BREAK_PROGRAMS_H
#define HOSTED_TOOLS_BREAK_PROGRAMS_H
/* qor-break's view of the programs that take breaks: those that listen
   on a console's break socket (<hosted/console.h>), found by the sockets'
   names in /proc/net/unix, the host's table of Unix sockets, and checked
   on a connection before anything is sent: a name proves nothing (any
   user can bind an abstract name first), the credentials of the socket's
   server (SO_PEERCRED) do. A socket passes when its server is the
   process of the name's number, run by the user that owns that process.
   Nothing here throws, however processes come and go meanwhile: what
   /proc no longer has reads as empty. */

#include <string>
#include <vector>

#include <sys/types.h>

namespace qor_break {

struct BreakProgram
{
    pid_t pid;
    /* The last part of the command that started it (argv[0]), or, when
       that cannot be read, its name as ps shows it (/proc/PID/comm). */
    std::string name;
    /* Its name as ps shows it (cut at 15 characters by the host). */
    std::string command_name;
    /* What tells programs of one name apart: the controlling terminal
       ("pts/3", or "no terminal"), the working folder ("folder unknown"
       when it cannot be read), the local start time
       ("2026-01-31 14:02:33"). */
    std::string terminal, folder, started;
};

/* Every live process whose break socket passes the check, by process
   number. Each candidate costs one connection, closed unused. */
std::vector<BreakProgram> ProgramsTakingBreaks();

/* Whether program is called name: its name or its name as ps shows it. */
bool IsNamed(const BreakProgram& program, const std::string& name);

/* The line that --list and an ambiguous name show for program, without
   its newline: "PID NAME  TERMINAL  FOLDER  started TIME". */
std::string Describe(const BreakProgram& program);

/* A connected, blocking socket to the break socket of process pid whose
   server passed the check, or -1. At -1, squatted says whether a socket
   of pid's name was there but failed the check (its server is another
   process, or another user's), and about names its server
   ("process 123 of uid 65534"). */
int ConnectToProgram(pid_t pid, bool& squatted, std::string& about);

} // namespace qor_break

#endif
