/* The programs that take breaks (break_programs.h). */

#include "tools/break_programs.h"

#include <hosted/console.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace qor_break {

namespace {

/* A socket's flag in /proc/net/unix while it listens (__SO_ACCEPTCON);
   an accepted connection carries the listener's name too, not this. */
constexpr unsigned long kListening = 0x10000;

/* The process number in a path of /proc/net/unix that names a break
   socket ("@qor-console.PID"), or 0. */
pid_t PidOfSocketPath(const std::string& path)
{
    const std::string prefix = std::string("@") + hosted::kBreakSocketPrefix;
    // At most nine digits are accepted, so the number cannot exceed 999999999 and fits a 32-bit
    // pid.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 9)
        return 0;
    long pid = 0;
    for (size_t i = prefix.size(); i < path.size(); ++i)
    {
        // One non-digit rejects the whole path, so a name with a further suffix is not taken for a
        // process.
        if (path[i] < '0' || path[i] > '9')
            return 0;
        pid = pid * 10 + (path[i] - '0');
    }
    return static_cast<pid_t>(pid);
}

// Reads to the end of the stream rather than by size, since files in /proc report a size of 0. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

BreakProgram Describe(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    BreakProgram program{pid, {}, ReadFile(base + "/comm")};
    if (!program.command_name.empty() && program.command_name.back() == '\n')
        program.command_name.pop_back();
    const std::string command = ReadFile(base + "/cmdline");
    // Arguments in cmdline are separated by NUL bytes, so this keeps the program path alone:
    // "/usr/bin/demo", NUL, "-x" ends up as the name "demo".
    const std::string first = command.substr(0, command.find('\0'));
    program.name = first.substr(first.find_last_of('/') == std::string::npos ? 0 : first.find_last_of('/') + 1);
    // An empty cmdline, as a zombie has, leaves only the kernel's short name.
    if (program.name.empty())
        program.name = program.command_name;
    return program;
}

} // namespace

// Collects the pids of listening break sockets first, then describes each process still there, in
// ascending pid order.
std::vector<BreakProgram> ProgramsTakingBreaks()
{
    std::vector<pid_t> pids;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); /* the heading */
    while (std::getline(table, line))
    {
        /* Num RefCount Protocol Flags Type St Inode Path */
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        // Unnamed sockets have no path column, so the last extraction fails and the line is
        // skipped.
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        if (!(strtoul(flags.c_str(), nullptr, 16) & kListening))
            continue;
        if (const pid_t pid = PidOfSocketPath(path); pid > 0)
            pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    // unique removes only adjacent duplicates, hence the sort before it; a process with several
    // matching sockets is listed once.
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<BreakProgram> programs;
    for (const pid_t pid : pids)
        if (kill(pid, 0) == 0 || errno != ESRCH)
            programs.push_back(Describe(pid));
    return programs;
}

bool IsNamed(const BreakProgram& program, const std::string& name)
{
    // The kernel cuts the command name to 15 characters, so a longer name can match only through
    // program.name. An empty name matches nothing.
    return !name.empty() && (program.name == name || program.command_name == name);
}

} // namespace qor_break
