/* Ctrl-Z's stop (console_job.h). The reader's only: it may read /proc. */

#include "src/console/console_job.h"

#include <fstream>
#include <string>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* The parent of process pid, from the fourth field of /proc/PID/stat
   (after the name in parentheses, which may hold anything); -1 when it
   cannot be read. */
pid_t ParentOf(pid_t pid)
{
    if (pid == getpid())
        return getppid();
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return -1;
    char state = 0;
    long parent = -1;
    return sscanf(stat.c_str() + name_end + 1, " %c %ld", &state, &parent) == 2 ? static_cast<pid_t>(parent) : -1;
}

/* Whether a stop of the process group can be taken: up the line of
   parents within the group, the first one outside it is in this session
   (a shell's job). Other members of the group (a pipeline's) have the
   same shell for a parent. */
bool GroupCanStop()
{
    const pid_t group = getpgrp();
    const pid_t session = getsid(0);
    pid_t pid = getpid();
    for (int depth = 0; depth < 64; ++depth)
    {
        const pid_t parent = ParentOf(pid);
        if (parent <= 0)
            return false;
        const pid_t parent_group = getpgid(parent);
        if (parent_group < 0)
            return false;
        if (parent_group != group)
            return getsid(parent) == session;
        pid = parent;
    }
    return false;
}

} // namespace

void StopAsAJob()
{
    if (GroupCanStop())
        kill(0, SIGTSTP);
}

} // namespace hosted::detail
