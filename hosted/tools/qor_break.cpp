/* qor-break: sends a break to a running program that has the console, as
   the platform's Break command does:

       qor-break PID c|d|e|f
       qor-break --help | -h | --version

   (also ctrl-c ... ctrl-f, either case). It connects to the console's
   socket "qor-console.PID" and sends the letter (protocol in
   hosted/console.h); a process without the console has no such socket
   and is left alone. Exit status 0 when the break was raised (and after
   --help or --version), 1 when not, 2 on wrong arguments. */

#include <hosted/console.h>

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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char* cUsage = "usage: qor-break PID c|d|e|f\n";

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
           "Exit status: 0 when the program took the break, 1 when there is no such\n"
           "process or it takes no breaks, 2 on wrong arguments.\n",
           cUsage);
    return 0;
}

int Version()
{
    printf("qor-break %s\n", cVersion);
    return 0;
}

/* Wrong arguments: a line that says what is wrong, the usage line, and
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

} // namespace

int main(int argc, char** argv)
{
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
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] == '-' && !isdigit(static_cast<unsigned char>(argv[i][1])))
            return Wrong("unknown option \"%s\"", argv[i]);
    }
    if (argc != 3)
        return Wrong(argc < 3 ? "a PID and a break are wanted" : "too many arguments");
    char* end = nullptr;
    errno = 0;
    const long pid = strtol(argv[1], &end, 10);
    if (errno || !isdigit(static_cast<unsigned char>(argv[1][0])) || *end || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return Wrong("\"%s\" is not a process number", argv[1]);
    const int code = hosted::detail::BreakCodeOfName(argv[2]);
    if (code < 0)
        return Wrong("\"%s\" is not a break: %s", argv[2], hosted::detail::cBreakNamesAccepted);
    const hosted::detail::BreakCode& brk = hosted::detail::BreakOf(static_cast<unsigned>(code));
    const char letter = brk.letter;

    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    {
        fprintf(stderr, "qor-break: there is no process %ld\n", pid);
        return 1;
    }
    const int fd = hosted::ConnectToConsole(static_cast<pid_t>(pid));
    if (fd < 0)
    {
        fprintf(stderr, "qor-break: process %ld takes no breaks (it has no console)\n", pid);
        return 1;
    }
    const timeval patience = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char answer = 0;
    const bool raised = write(fd, &letter, 1) == 1 && read(fd, &answer, 1) == 1 && answer == letter;
    close(fd);
    if (!raised)
    {
        fprintf(stderr, "qor-break: process %ld did not take %s\n", pid, brk.name);
        return 1;
    }
    return 0;
}
