#ifndef HOSTED_STANDARD_DESCRIPTORS_H
#define HOSTED_STANDARD_DESCRIPTORS_H
/* Keeps the standard descriptors taken. A program started with one of
   them closed (prog <&- >&-) would otherwise get the next descriptor the
   stand-in opens in its place (the console's pipe, a debug file), and
   what it writes to standard output would arrive there. Start-up calls
   it first, before any descriptor of the stand-in is open; the console's
   start calls it again for programs whose start-up ran elsewhere. */

#include <fcntl.h>
#include <unistd.h>

namespace hosted::detail {

/* Opens /dev/null (read and write) on each of descriptors 0, 1 and 2 that
   is closed. Call before the stand-in opens any descriptor; the main
   thread, before other threads start. Where /dev/null cannot be opened it
   leaves the descriptor closed. */
inline void KeepStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
        {
            /* Only when another thread closed a lower one meanwhile. */
            dup2(opened, fd);
            close(opened);
        }
    }
}

} // namespace hosted::detail

#endif
