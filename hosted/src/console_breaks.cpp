/* The console's break socket: an abstract Unix stream socket named after
   the process, served by the console's reader between keys. */

#include "console_breaks.h"

#include <hosted/console.h>

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hosted::detail {

// Lets another process raise breaks by sending letters over a local socket. OpenBreakSocket makes
// the non-blocking listener; ServeBreakClient takes one client from it, passes each valid letter
// to raise as a code and answers, until the client closes or falls silent.
int OpenBreakSocket()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    /* Abstract: the name starts after a NUL byte and has no terminator. */
    const int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s%ld",
                                hosted::kBreakSocketPrefix, static_cast<long>(getpid()));
    // Every byte within this size belongs to an abstract name, so passing the whole sizeof would
    // bind a different name, padded with NULs.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void ServeBreakClient(int listener, void (*raise)(unsigned code))
{
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    ucred peer = {};
    socklen_t peer_size = sizeof peer;
    // An abstract name has no file permissions, so the peer's user id decides: this user or root.
    // Others are closed without an answer.
    const bool trusted = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
                         (peer.uid == getuid() || peer.uid == 0);
    if (trusted)
    {
        const timeval patience = {0, 200000};
        // The limit holds for each read: after 200 ms without data read fails and the loop ends.
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char letters[16];
        ssize_t n;
        while ((n = read(client, letters, sizeof letters)) > 0)
        {
            for (ssize_t i = 0; i < n; ++i)
            {
                // Folds upper case to lower: E counts as e, code 2. Valid letters are echoed as
                // sent, so "Ex" is answered "E?".
                const char c = letters[i] | 0x20;
                if (c >= 'c' && c <= 'f')
                    raise(static_cast<unsigned>(c - 'c'));
                else
                    letters[i] = '?';
            }
            if (write(client, letters, static_cast<size_t>(n)) != n)
                break;
        }
    }
    close(client);
}

} // namespace hosted::detail
