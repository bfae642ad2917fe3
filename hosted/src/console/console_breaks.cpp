/* The console's break socket: an abstract Unix stream socket named after
   the process, served by the console's reader between keys. */

#include "src/console/console_breaks.h"
#include "src/base/break_codes.h"
#include "src/exec/debug_output.h"

#include <hosted/console.h>

#include <algorithm>

#include <errno.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hosted::detail {

BreakSocket::BreakSocket(bool listening)
{
    if (!listening)
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_un address;
    socklen_t size = BreakSocketAddress(getpid(), address);
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    if (!bound && errno == EADDRINUSE)
    {
        /* Someone else holds the program's name (any user can bind an
           abstract name first): a name of its own, which qor-break finds
           beside it and tells apart by the socket's credentials. */
        for (int attempt = 0; attempt < 8 && !bound; ++attempt)
        {
            unsigned long long suffix = 0;
            if (getrandom(&suffix, sizeof suffix, 0) != static_cast<ssize_t>(sizeof suffix) || suffix == 0)
                continue;
            size = BreakSocketAddress(getpid(), address, suffix);
            bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
        }
        char line[256];
        const int length =
            bound ? snprintf(line, sizeof line,
                             "hosted: the break socket's name %s%ld is taken by another process; qor-break reaches "
                             "this program as %.*s\n",
                             kBreakSocketPrefix, static_cast<long>(getpid()),
                             static_cast<int>(size - offsetof(sockaddr_un, sun_path) - 1), address.sun_path + 1)
                  : snprintf(line, sizeof line,
                             "hosted: the break socket's name %s%ld is taken by another process, and no name of "
                             "its own could be had: this program takes no breaks from other shells\n",
                             kBreakSocketPrefix, static_cast<long>(getpid()));
        EmitDebugLine(line, static_cast<size_t>(length));
    }
    if (!bound || listen(fd, 8) != 0)
    {
        close(fd);
        return;
    }
    m_Listener = fd;
}

BreakSocket::~BreakSocket()
{
    for (Client& client : m_Clients)
        CutOff(client);
    if (m_Listener >= 0)
        close(m_Listener);
}

void BreakSocket::Prepare(pollfd* fds) const
{
    const bool room = std::any_of(std::begin(m_Clients), std::end(m_Clients), [](const Client& c) { return c.fd < 0; });
    fds[0] = {room ? m_Listener : -1, POLLIN, 0};
    for (int i = 0; i < kMaxClients; ++i)
        fds[1 + i] = {m_Clients[i].fd, POLLIN, 0};
}

int BreakSocket::Timeout() const
{
    const Clock::time_point* first = nullptr;
    for (const Client& client : m_Clients)
        if (client.fd >= 0 && (!first || client.due < *first))
            first = &client.due;
    if (!first)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

void BreakSocket::Serve(const pollfd* fds, void (*raise)(unsigned code))
{
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < kMaxClients; ++i)
    {
        Client& client = m_Clients[i];
        if (client.fd < 0)
            continue;
        /* Only the descriptor that was polled: a slot may have been cut
           off and taken again since. */
        const bool ready = fds[1 + i].fd == client.fd && fds[1 + i].revents != 0;
        if ((ready && !Read(client, raise)) || now >= client.due)
            CutOff(client);
    }
    if (fds[0].fd >= 0 && (fds[0].revents & POLLIN))
        Accept();
}

void BreakSocket::Accept()
{
    for (Client& client : m_Clients)
    {
        if (client.fd >= 0)
            continue;
        const int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; /* none waiting (or a moment's failure: poll tells again) */
        ucred peer = {};
        socklen_t peer_size = sizeof peer;
        const bool trusted =
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && (peer.uid == getuid() || peer.uid == 0);
        if (!trusted)
        {
            /* Told so, that it can say why (a fresh socket has room). */
            const char refused = kRefusedAnswer;
            (void)!send(fd, &refused, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        client.fd = fd;
        client.due = Clock::now() + kPatience;
        client.letters = 0;
    }
}

bool BreakSocket::Read(Client& client, void (*raise)(unsigned code))
{
    char letters[kMaxLetters];
    const ssize_t n = recv(client.fd, letters, kMaxLetters - client.letters, MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false; /* the client is done */
    for (ssize_t i = 0; i < n; ++i)
    {
        if (const int code = BreakCodeOfLetter(letters[i]); code >= 0)
            raise(static_cast<unsigned>(code));
        else
            letters[i] = '?';
    }
    client.letters += static_cast<unsigned>(n);
    /* A client that does not read its answers fills its socket: cut off
       rather than wait for it. */
    if (send(client.fd, letters, static_cast<size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL) != n)
        return false;
    return client.letters < kMaxLetters;
}

void BreakSocket::CutOff(Client& client)
{
    if (client.fd >= 0)
        close(client.fd);
    client.fd = -1;
}

} // namespace hosted::detail
