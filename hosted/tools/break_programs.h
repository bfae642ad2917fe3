#ifndef HOSTED_TOOLS_BREAK_PROGRAMS_H
#define HOSTED_TOOLS_BREAK_PROGRAMS_H
/* qor-break's list of the programs that take breaks: those that listen on
   a console's break socket (<hosted/console.h>), found by the sockets'
   names in /proc/net/unix, the host's table of Unix sockets. A process's
   name alone would also find other programs of that name; a socket names
   the process that made it. */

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
};

/* Every live process with a listening break socket, by process number. */
std::vector<BreakProgram> ProgramsTakingBreaks();

/* Whether program is called name: its name or its name as ps shows it. */
bool IsNamed(const BreakProgram& program, const std::string& name);

} // namespace qor_break

#endif
