/* qor-break: sends a break to a running program that has the console, as
   the platform's Break command does:

       qor-break PID|NAME c|d|e|f
       qor-break --list
       qor-break --help | -h | --version

   (also ctrl-c ... ctrl-f, either case). It connects to the console's
   socket "qor-console.PID" (or the program's own name beside it, when
   that was taken) and, once the socket's server has shown itself to be
   the program (tools/break_programs.h), sends the letter (protocol in
   hosted/console.h); a process without the console has no such socket
   and is left alone, and so is a socket of its name that another process
   holds. A NAME (an argument that does not start with a digit,
   a sign or a space) is looked up among the programs that take breaks
   (tools/break_programs.h), and must name exactly one of them. Exit status 0
   when the break was raised (and after --list, --help or --version), 1
   when not (no such process or program, a name that several programs
   have, a program without the console, or one that refused the break),
   2 on wrong arguments. It never ends by SIGPIPE: a program that closes
   the connection is a failure to say. */

#include <hosted/console.h>

#include "tools/break_programs.h"
#include "src/base/break_codes.h"

#include <qor/qor_version.h>

constexpr const char* cVersion = QOR_VERSION_STRING;

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <limits>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* cUsage = "usage: qor-break PID|NAME c|d|e|f\n"
                               "       qor-break --list\n";

int Help()
{
    printf("%s"
           "       qor-break --help | -h | --version\n"
           "\n"
           "Sends the break CTRL-C, CTRL-D, CTRL-E or CTRL-F to the running program PID,\n"
           "as the Break command does. The program takes breaks when it is linked with\n"
           "the stand-in's console. The break is given as c, d, e or f, or as ctrl-c\n"
           "... ctrl-f, in either case.\n"
           "\n"
           "NAME (anything that does not start with a digit, a sign or a space) finds\n"
           "the program among those that take breaks, by its name as ps shows it or by\n"
           "the last part of the command that started it; when several have that name\n"
           "they are listed and none gets the break. --list lists the programs that\n"
           "take breaks, one a line: the process number, the name, the terminal, the\n"
           "working folder and the start time.\n"
           "\n"
           "Before it sends anything, qor-break checks that the break socket is the\n"
           "program's own (its server is that process, of the process's user): a socket\n"
           "of the program's name that another process holds is neither listed nor sent\n"
           "to.\n"
           "\n"
           "A program takes breaks only from its own user and root; it refuses others.\n"
           "\n"
           "Exit status: 0 when the program took the break (and after --list), 1 when\n"
           "there is no such process or program, the name is ambiguous, the program\n"
           "takes no breaks or refused this one, 2 on wrong arguments.\n",
           cUsage);
    return 0;
}

int Version()
{
    printf("qor-break %s\n", cVersion);
    return 0;
}

/* Wrong arguments: a line that says what is wrong, the usage lines, and
   status 2. */
__attribute__((format(printf, 1, 2))) int Wrong(const char* format, ...)
{
    char what[512];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof what, format, args);
    va_end(args);
    fprintf(stderr, "qor-break: %s\n%sTry 'qor-break --help' for more.\n", what, cUsage);
    return 2;
}

void PrintProgram(FILE* out, const qor_break::BreakProgram& program)
{
    fprintf(out, "%s\n", qor_break::Describe(program).c_str());
}

int List()
{
    for (const qor_break::BreakProgram& program : qor_break::ProgramsTakingBreaks())
        PrintProgram(stdout, program);
    return 0;
}

/* The process of the program called name, or 0 after saying why there is
   none. */
pid_t FindByName(const std::string& name)
{
    std::vector<qor_break::BreakProgram> named;
    for (const qor_break::BreakProgram& program : qor_break::ProgramsTakingBreaks())
        if (qor_break::IsNamed(program, name))
            named.push_back(program);
    if (named.size() == 1)
        return named[0].pid;
    if (named.empty())
        fprintf(stderr, "qor-break: no program named \"%s\" takes breaks (qor-break --list shows those that do)\n",
                name.c_str());
    else
    {
        fprintf(stderr, "qor-break: %zu programs named \"%s\" take breaks; give the PID of one:\n", named.size(),
                name.c_str());
        for (const qor_break::BreakProgram& program : named)
            PrintProgram(stderr, program);
    }
    return 0;
}

/* The refusal, with the users it is about where /proc tells them. */
void SayRefused(long pid, const char* break_name)
{
    struct stat owner;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (stat(proc.c_str(), &owner) == 0)
        fprintf(stderr,
                "qor-break: process %ld refused %s: it takes breaks only from its own user (uid %ld) and root, "
                "not from uid %ld\n",
                pid, break_name, static_cast<long>(owner.st_uid), static_cast<long>(getuid()));
    else
        fprintf(stderr, "qor-break: process %ld refused %s: it takes breaks only from its own user and root\n", pid,
                break_name);
}

} // namespace

int main(int argc, char** argv)
{
    /* A program that closes the connection at once (one that refuses this
       user, or ends meanwhile) must not end qor-break before it says so. */
    signal(SIGPIPE, SIG_IGN);
    // --help and --version win wherever they stand, as in other commands.
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return Help();
    }
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--version") == 0)
            return Version();
    }
    bool list = false;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--list") == 0)
            list = true;
        else if (argv[i][0] == '-' && !isdigit(static_cast<unsigned char>(argv[i][1])))
            return Wrong("unknown option \"%s\"", argv[i]);
    }
    if (list)
        return argc == 2 ? List() : Wrong("--list takes no other arguments");
    if (argc != 3)
        return Wrong(argc < 3 ? "a PID or NAME and a break are wanted" : "too many arguments");
    const int code = hosted::detail::BreakCodeOfName(argv[2]);
    if (code < 0)
        return Wrong("\"%s\" is not a break: %s", argv[2], hosted::detail::cBreakNamesAccepted);
    const hosted::detail::BreakCode& brk = hosted::detail::BreakOf(static_cast<unsigned>(code));
    const char letter = brk.letter;

    const char* target = argv[1];
    const unsigned char first = static_cast<unsigned char>(target[0]);
    long pid;
    if (first == 0)
        return Wrong("\"\" is neither a process number nor a name");
    if (isdigit(first) || first == '+' || first == '-' || isspace(first))
    {
        char* end = nullptr;
        errno = 0;
        pid = strtol(target, &end, 10);
        if (errno || !isdigit(first) || *end || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            return Wrong("\"%s\" is not a process number", target);
    }
    else if ((pid = FindByName(target)) == 0)
        return 1;

    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    {
        fprintf(stderr, "qor-break: there is no process %ld\n", pid);
        return 1;
    }
    bool squatted = false;
    std::string holder;
    const int fd = qor_break::ConnectToProgram(static_cast<pid_t>(pid), squatted, holder);
    if (fd < 0 && squatted)
    {
        fprintf(stderr,
                "qor-break: process %ld takes no breaks: the break socket of its number is held by %s, not by "
                "the program; nothing was sent\n",
                pid, holder.c_str());
        return 1;
    }
    if (fd < 0)
    {
        fprintf(stderr, "qor-break: process %ld takes no breaks (it has no console)\n", pid);
        return 1;
    }
    const timeval patience = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    /* The answer is read even when the letter could not be sent: a refusal
       waits in the socket after the console has closed it. */
    char answer = 0;
    (void)send(fd, &letter, 1, MSG_NOSIGNAL);
    const bool answered = read(fd, &answer, 1) == 1;
    close(fd);
    if (answered && answer == hosted::kRefusedAnswer)
    {
        SayRefused(pid, brk.name);
        return 1;
    }
    if (!answered || answer != letter)
    {
        fprintf(stderr, "qor-break: process %ld did not take %s\n", pid, brk.name);
        return 1;
    }
    return 0;
}
