/* The console (hosted/console.h): start-up calls ConsoleStart before main
   and ConsoleStop on the way out. One reader thread, "console", sleeps in
   poll on the wake pipe (codes from the signal handlers, and wake-ups),
   on the break socket (console_breaks.h) and, while nobody claims the
   keys, on standard input; it raises each break with IExec->Signal on the
   main task. The thread is detached and
   never holds the program up: at its end ConsoleStop restores the
   terminal and lets it go. */

#include "console_breaks.h"
#include "console_keys.h"
#include "console_signals.h"
#include "startup_hooks.h"
#include "internal.h"

#include <dos/dos.h>
#include <proto/exec.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

struct ConsoleState
{
    std::mutex lock;
    std::condition_variable changed;
    int claims = 0;            /* ConsoleClaimKeys not yet released */
    bool reading_keys = false; /* the reader may read standard input now */
    bool stopping = false;
    bool reader_done = true;
    int wake_read = -1, wake_write = -1;
    int break_socket = -1;
};

/* Never destroyed: the reader may run while static destructors do. */
ConsoleState& State()
{
    static ConsoleState* const state = new ConsoleState;
    return *state;
}

std::atomic<bool> started{false};
std::atomic<bool> stopped{false};

void Wake(ConsoleState& s)
{
    const unsigned char code = kWakeCode;
    (void)!write(s.wake_write, &code, 1);
}

void RaiseBreak(unsigned code)
{
    if (Task* main = MainTask())
        IExec->Signal(main, SIGBREAKF_CTRL_C << code);
}

void ReadKeys(bool read_input)
{
    pthread_setname_np(pthread_self(), "console");
    AcceptConsoleSignals();
    ConsoleState& s = State();
    bool input_open = read_input;
    for (;;)
    {
        bool poll_input;
        {
            std::lock_guard<std::mutex> held(s.lock);
            if (s.stopping)
            {
                s.reading_keys = false;
                s.reader_done = true;
                s.changed.notify_all();
                return;
            }
            poll_input = input_open && s.claims == 0;
            s.reading_keys = poll_input;
            s.changed.notify_all();
        }
        pollfd fds[3] = {{s.wake_read, POLLIN, 0}, {s.break_socket, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, poll_input ? 3 : 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            FatalHost("poll", errno);
        }
        if (fds[0].revents & POLLIN)
        {
            unsigned char codes[64];
            ssize_t n;
            while ((n = read(s.wake_read, codes, sizeof codes)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    if (codes[i] < 4)
                        RaiseBreak(codes[i]);
        }
        if (fds[1].revents & POLLIN)
            ServeBreakClient(s.break_socket, RaiseBreak);
        if (!poll_input || !fds[2].revents)
            continue;
        if (fds[2].revents & POLLNVAL)
        {
            input_open = false;
            continue;
        }
        {
            std::lock_guard<std::mutex> held(s.lock);
            if (s.claims > 0)
                continue; /* a requester claimed the keys meanwhile: they are its */
        }
        unsigned char keys[256];
        const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
        if (n > 0)
        {
            for (ssize_t i = 0; i < n; ++i)
                if (keys[i] >= 0x03 && keys[i] <= 0x06)
                    RaiseBreak(keys[i] - 0x03u);
        }
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            input_open = false; /* end of input: nothing more to read, nothing else to do */
    }
}

} // namespace

void ConsoleStart()
{
    if (started.exchange(true))
        return;
    ConsoleState& s = State();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        FatalHost("pipe2", errno);
    s.wake_read = fds[0];
    s.wake_write = fds[1];

    bool read_input;
    if (isatty(STDIN_FILENO))
        read_input = TakeTerminal(); /* not in the background: reading would stop the program */
    else
        read_input = fcntl(STDIN_FILENO, F_GETFD) != -1;
    s.break_socket = OpenBreakSocket(); /* -1: poll skips it */
    InstallConsoleSignals(s.wake_write, true);
    SteerConsoleSignals();
    atexit(ConsoleStop);

    s.reader_done = false;
    std::thread(ReadKeys, read_input).detach();
}

void ConsoleStop()
{
    if (!started.load() || stopped.exchange(true))
        return;
    RestoreTerminal();
    RemoveConsoleSignals();
    ConsoleState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    s.stopping = true;
    Wake(s);
    /* Bounded: the reader may be inside IExec->Signal at this moment. */
    if (s.changed.wait_for(held, std::chrono::milliseconds(500), [&] { return s.reader_done; }) &&
        s.break_socket >= 0)
    {
        close(s.break_socket);
        s.break_socket = -1;
    }
}

void ConsoleClaimKeys()
{
    ConsoleState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    ++s.claims;
    if (s.wake_write >= 0)
        Wake(s);
    s.changed.wait(held, [&] { return !s.reading_keys || s.reader_done; });
}

void ConsoleReleaseKeys()
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    if (--s.claims == 0 && s.wake_write >= 0)
        Wake(s);
}

} // namespace hosted::detail
