/* qor-break: sends a break to a running program that has the console, as
   the platform's Break command does:

       qor-break PID c|d|e|f

   (also ctrl-c ... ctrl-f, either case). It connects to the console's
   socket "qor-console.PID" and sends the letter (protocol in
   hosted/console.h); a process without the console has no such socket
   and is left alone. Exit status 0 when the break was raised, 1 when not,
   2 on wrong arguments. */

#include <hosted/console.h>

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int Usage()
{
    fprintf(stderr, "usage: qor-break PID c|d|e|f\n"
                    "Sends the break CTRL-C, CTRL-D, CTRL-E or CTRL-F to the program PID.\n");
    return 2;
}

/* Connects to the console of process pid: the socket, or -1. */
int ConnectToConsole(long pid)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const int length =
        snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s%ld", hosted::kBreakSocketPrefix, pid);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return Usage();
    char* end = nullptr;
    errno = 0;
    const long pid = strtol(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || pid <= 0)
        return Usage();
    const char* key = argv[2];
    if (strncasecmp(key, "ctrl-", 5) == 0)
        key += 5;
    const char letter = static_cast<char>(tolower(static_cast<unsigned char>(key[0])));
    if (strlen(key) != 1 || letter < 'c' || letter > 'f')
        return Usage();
    const char shown = static_cast<char>(toupper(static_cast<unsigned char>(letter)));

    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    {
        fprintf(stderr, "qor-break: there is no process %ld\n", pid);
        return 1;
    }
    const int fd = ConnectToConsole(pid);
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
        fprintf(stderr, "qor-break: process %ld did not take CTRL-%c\n", pid, shown);
        return 1;
    }
    return 0;
}
