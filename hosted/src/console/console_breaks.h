#ifndef HOSTED_CONSOLE_BREAKS_H
#define HOSTED_CONSOLE_BREAKS_H
/* The console's break socket (hosted/console.h): how qor-break reaches a
   program. Made by the console's start, then owned and used by the
   console's reader only, which polls it with its other descriptors.

   No client can hold the reader up: every descriptor is non-blocking, at
   most kMaxClients are served at a time (later ones wait in the listen
   queue), and each is cut off once it has sent kMaxLetters letters, once
   an answer does not fit its socket at once, or kPatience after it was
   accepted, whatever it does meanwhile. qor-break needs one letter and a
   moment. A client of another user (not root) is answered
   kRefusedAnswer (hosted/console.h) and closed at once, so that it can
   say why. */

#include <chrono>

#include <poll.h>

namespace hosted::detail {

class BreakSocket
{
public:
    static constexpr int kMaxClients = 8;
    static constexpr unsigned kMaxLetters = 16;
    static constexpr std::chrono::milliseconds kPatience{500};
    /* The descriptors Prepare hands to poll: the listener, then one per
       client slot (-1 where poll is to skip it). */
    static constexpr int kPollSlots = 1 + kMaxClients;

    /* Listens on the abstract socket "qor-console.<pid>" (with listening),
       or, when another process holds that name, on a name of its own
       ("qor-console.<pid>.<suffix>", hosted/console.h), and says so in
       one line of debug output. When it cannot, or is not to, the program
       takes no breaks from other shells and every call below does
       nothing. */
    explicit BreakSocket(bool listening);
    /* Closes the listener and every client. */
    ~BreakSocket();
    BreakSocket(const BreakSocket&) = delete;
    BreakSocket& operator=(const BreakSocket&) = delete;

    /* Whether it listens: another shell can send a break. */
    bool Listening() const { return m_Listener >= 0; }
    /* Fills fds[0 .. kPollSlots) for the next poll. */
    void Prepare(pollfd* fds) const;
    /* The poll timeout: milliseconds until the first client is due to be
       cut off, or -1 when there is none. */
    int Timeout() const;
    /* After poll, with the fds Prepare filled: reads each ready client,
       raise(code) for each letter c to f (code 0 to 3) and answers it,
       cuts off those that are done or overdue, and accepts new ones while
       there is room. Never blocks. */
    void Serve(const pollfd* fds, void (*raise)(unsigned code));

private:
    using Clock = std::chrono::steady_clock;
    struct Client
    {
        int fd = -1;
        Clock::time_point due; /* when it is cut off */
        unsigned letters = 0;  /* served so far */
    };

    void Accept();
    /* False when the client is to be cut off. */
    bool Read(Client& client, void (*raise)(unsigned code));
    void CutOff(Client& client);

    int m_Listener = -1;
    Client m_Clients[kMaxClients];
};

} // namespace hosted::detail

#endif
