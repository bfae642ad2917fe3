/* The programs that take breaks (break_programs.h). */

#include "tools/break_programs.h"

#include <hosted/console.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qor_break {

namespace {

/* A socket's flag in /proc/net/unix while it listens (__SO_ACCEPTCON);
   an accepted connection carries the listener's name too, not this. */
constexpr unsigned long kListening = 0x10000;
/* The hexadecimal digits of a program's own name's suffix. */
constexpr size_t kSuffixDigits = 16;

/* The whole of a file of /proc, or "" when it cannot be read (a process
   that ends meanwhile makes reads fail): plain reads, never an
   exception. */
std::string ReadProc(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(fd);
    return text;
}

/* The process number in a path of /proc/net/unix that names a break
   socket ("@qor-console.PID", or "@qor-console.PID.SUFFIX"), or 0. */
pid_t PidOfSocketPath(const std::string& path)
{
    const std::string prefix = std::string("@") + hosted::kBreakSocketPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t i = prefix.size();
    long pid = 0;
    for (; i < path.size() && path[i] >= '0' && path[i] <= '9' && i < prefix.size() + 9; ++i)
        pid = pid * 10 + (path[i] - '0');
    if (i == prefix.size())
        return 0;
    if (i == path.size())
        return static_cast<pid_t>(pid);
    if (path[i] != '.' || path.size() != i + 1 + kSuffixDigits)
        return 0;
    for (++i; i < path.size(); ++i)
        if (!isxdigit(static_cast<unsigned char>(path[i])))
            return 0;
    return static_cast<pid_t>(pid);
}

/* A listening socket of a break socket's name, without the '@'. */
struct Candidate
{
    pid_t pid;
    std::string name;
};

/* Every listening break socket by its name's number, the program's own
   name of a number before the others. */
std::vector<Candidate> Candidates()
{
    std::vector<Candidate> found;
    std::istringstream table(ReadProc("/proc/net/unix"));
    std::string line;
    std::getline(table, line); /* the heading */
    while (std::getline(table, line))
    {
        /* Num RefCount Protocol Flags Type St Inode Path */
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path))
            continue;
        if (!(strtoul(flags.c_str(), nullptr, 16) & kListening))
            continue;
        if (const pid_t pid = PidOfSocketPath(path); pid > 0)
            found.push_back({pid, path.substr(1)});
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.name.size() != b.name.size() ? a.name.size() < b.name.size()
                                                                                 : a.name < b.name;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Candidate& a, const Candidate& b) { return a.name == b.name; }),
                found.end());
    return found;
}

/* The effective user of process pid (/proc/PID/status), or false. */
bool OwnerOf(pid_t pid, uid_t& owner)
{
    std::istringstream status(ReadProc("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (!(ids >> real >> effective))
            return false;
        owner = static_cast<uid_t>(effective);
        return true;
    }
    return false;
}

/* A connection to the abstract socket name, or -1 (nobody listens, or
   its queue stays full for a second). Not blocking. */
int Connect(const std::string& name)
{
    sockaddr_un address = {};
    if (name.size() + 1 > sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    for (int tries = 0;; ++tries)
    {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0)
            return fd;
        if ((errno != EAGAIN && errno != EINTR) || tries == 20)
            break;
        poll(nullptr, 0, 50); /* a full queue: the console serves a few at a time */
    }
    close(fd);
    return -1;
}

/* Whether the server of the connection fd is process pid, run by pid's
   owner; otherwise about names it. */
bool Passes(int fd, pid_t pid, std::string& about)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    {
        about = "a server that cannot be told";
        return false;
    }
    uid_t owner = 0;
    if (peer.pid == pid && OwnerOf(pid, owner) && peer.uid == owner)
        return true;
    about = "process " + std::to_string(peer.pid) + " of uid " + std::to_string(peer.uid);
    return false;
}

/* The connection to the first candidate of pid, from first on, that
   passes; -1 when none does. */
int ConnectChecked(const std::vector<Candidate>& candidates, pid_t pid, bool& squatted, std::string& about)
{
    squatted = false;
    for (const Candidate& candidate : candidates)
    {
        if (candidate.pid != pid)
            continue;
        const int fd = Connect(candidate.name);
        if (fd < 0)
            continue;
        if (Passes(fd, pid, about))
            return fd;
        squatted = true;
        close(fd);
    }
    return -1;
}

/* The fields of /proc/PID/stat after the command's name, which may hold
   spaces: the state is [0], tty_nr [4], starttime [19]. */
std::vector<std::string> StatFields(pid_t pid)
{
    const std::string stat = ReadProc("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos)
        return fields;
    std::istringstream rest(stat.substr(end + 1));
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

std::string TerminalOf(const std::vector<std::string>& stat)
{
    const unsigned long tty = stat.size() > 4 ? strtoul(stat[4].c_str(), nullptr, 10) : 0;
    const unsigned long major = (tty >> 8) & 0xfff;
    const unsigned long minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    if (tty == 0)
        return "no terminal";
    if (major >= 136 && major <= 143)
        return "pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4)
        return minor < 64 ? "tty" + std::to_string(minor) : "ttyS" + std::to_string(minor - 64);
    return "tty " + std::to_string(major) + ":" + std::to_string(minor);
}

std::string StartOf(const std::vector<std::string>& stat)
{
    if (stat.size() <= 19)
        return "at an unknown time";
    std::istringstream system(ReadProc("/proc/stat"));
    std::string line;
    unsigned long long boot = 0;
    while (std::getline(system, line))
        if (line.compare(0, 6, "btime ") == 0)
            boot = strtoull(line.c_str() + 6, nullptr, 10);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (boot == 0 || ticks <= 0)
        return "at an unknown time";
    const time_t start = static_cast<time_t>(boot + strtoull(stat[19].c_str(), nullptr, 10) / ticks);
    tm local = {};
    char text[64];
    if (!localtime_r(&start, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "at an unknown time";
    return text;
}

BreakProgram DescribeProcess(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    BreakProgram program{pid, {}, ReadProc(base + "/comm"), {}, {}, {}};
    if (!program.command_name.empty() && program.command_name.back() == '\n')
        program.command_name.pop_back();
    const std::string command = ReadProc(base + "/cmdline");
    const std::string first = command.substr(0, command.find('\0'));
    program.name = first.substr(first.find_last_of('/') == std::string::npos ? 0 : first.find_last_of('/') + 1);
    if (program.name.empty())
        program.name = program.command_name;
    const std::vector<std::string> stat = StatFields(pid);
    program.terminal = TerminalOf(stat);
    char folder[PATH_MAX];
    const ssize_t length = readlink((base + "/cwd").c_str(), folder, sizeof folder - 1);
    program.folder = length > 0 ? std::string(folder, static_cast<size_t>(length)) : "folder unknown";
    program.started = StartOf(stat);
    return program;
}

} // namespace

std::vector<BreakProgram> ProgramsTakingBreaks()
{
    const std::vector<Candidate> candidates = Candidates();
    std::vector<BreakProgram> programs;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const pid_t pid = candidates[i].pid;
        if (i > 0 && candidates[i - 1].pid == pid)
            continue; /* all of a number are tried at its first */
        bool squatted = false;
        std::string about;
        const int fd = ConnectChecked(candidates, pid, squatted, about);
        if (fd < 0)
            continue;
        close(fd);
        programs.push_back(DescribeProcess(pid));
    }
    return programs;
}

bool IsNamed(const BreakProgram& program, const std::string& name)
{
    // The kernel cuts the command name to 15 characters, so a longer name can match only through
    // program.name. An empty name matches nothing.
    return !name.empty() && (program.name == name || program.command_name == name);
}

std::string Describe(const BreakProgram& program)
{
    return std::to_string(program.pid) + " " + program.name + "  " + program.terminal + "  " + program.folder +
           "  started " + program.started;
}

int ConnectToProgram(pid_t pid, bool& squatted, std::string& about)
{
    const int fd = ConnectChecked(Candidates(), pid, squatted, about);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace qor_break
