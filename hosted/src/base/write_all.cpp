// Writing a text of the stand-in's own, whole, to a descriptor.
#include "src/base/write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace hosted::detail {

bool WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = write(fd, text, length);
        if (n > 0)
        {
            text += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // A non-blocking descriptor: wait until it takes more.
            pollfd room = {fd, POLLOUT, 0};
            if (poll(&room, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return false;
    }
    return true;
}

} // namespace hosted::detail
