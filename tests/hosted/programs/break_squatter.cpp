// A program that the break command's tests run as a second user
// (tests/hosted/console/break_command_test.cpp): it takes the break
// socket's name of another process, as any local user can.
//   break_squatter PID UID   binds "qor-console.PID" as user UID (from
//                            root it drops to UID first), listens, says
//                            "bound", accepts every connection and counts
//                            what they send until its standard input
//                            ends; then says "connections N, bytes M".
// Status 2 when it cannot be that user or bind the name.
#include <hosted/console.h>

#include <grp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const pid_t target = static_cast<pid_t>(atol(argv[1]));
    const uid_t user = static_cast<uid_t>(atol(argv[2]));
    if (getuid() != user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
        return 2;
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t size = hosted::BreakSocketAddress(target, address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 16) != 0)
        return 2;
    printf("bound\n");
    fflush(stdout);
    constexpr int kMost = 32;
    pollfd fds[2 + kMost] = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    int clients = 0;
    long connections = 0, bytes = 0;
    for (;;)
    {
        if (poll(fds, static_cast<nfds_t>(2 + clients), -1) < 0)
            continue;
        if (fds[0].revents != 0)
        {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0)
                break;
        }
        if ((fds[1].revents & POLLIN) && clients < kMost)
            if (const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
            {
                fds[2 + clients++] = {fd, POLLIN, 0};
                ++connections;
            }
        for (int i = 2; i < 2 + clients; ++i)
        {
            if (fds[i].revents == 0)
                continue;
            char got[64];
            const ssize_t n = read(fds[i].fd, got, sizeof got);
            if (n > 0)
            {
                bytes += n;
                continue;
            }
            close(fds[i].fd);
            fds[i--] = fds[1 + clients--];
        }
    }
    printf("connections %ld, bytes %ld\n", connections, bytes);
    return 0;
}
