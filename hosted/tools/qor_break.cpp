/* qor-break: sends a break to a running program that has the console, as
   the platform's Break command does:

       qor-break PID c|d|e|f

   The break goes as hosted::BreakSignal() with the break's signal number
   as its value (hosted/console.h). A process that does not catch that
   signal has no console and is left alone. Exit status 0 when sent, 1
   when not, 2 on wrong arguments. */

#include <hosted/console.h>
#include <dos/dos.h>

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

int Usage()
{
    fprintf(stderr, "usage: qor-break PID c|d|e|f\n"
                    "Sends the break CTRL-C, CTRL-D, CTRL-E or CTRL-F to the program PID.\n");
    return 2;
}

/* Whether process pid catches sig: -1 when there is no such process. */
int Catches(long pid, int sig)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* status = fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    int catches = 0;
    while (fgets(line, sizeof line, status))
        if (strncmp(line, "SigCgt:", 7) == 0)
        {
            const unsigned long long mask = strtoull(line + 7, nullptr, 16);
            catches = (mask >> (sig - 1)) & 1;
            break;
        }
    fclose(status);
    return catches;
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
    if (strlen(key) != 1 || !strchr("cdef", tolower(static_cast<unsigned char>(key[0]))))
        return Usage();
    const int bit = SIGBREAKB_CTRL_C + (tolower(static_cast<unsigned char>(key[0])) - 'c');
    const char letter = static_cast<char>(toupper(static_cast<unsigned char>(key[0])));

    const int sig = hosted::BreakSignal();
    switch (Catches(pid, sig))
    {
    case -1:
        fprintf(stderr, "qor-break: there is no process %ld\n", pid);
        return 1;
    case 0:
        fprintf(stderr, "qor-break: process %ld takes no breaks (it has no console)\n", pid);
        return 1;
    default:
        break;
    }
    union sigval value;
    value.sival_int = bit;
    if (sigqueue(static_cast<pid_t>(pid), sig, value) != 0)
    {
        fprintf(stderr, "qor-break: cannot send CTRL-%c to process %ld: %s\n", letter, pid, strerror(errno));
        return 1;
    }
    return 0;
}
