/* The console (hosted/console.h): start-up calls ConsoleStart before main
   and ConsoleStop on the way out. One reader thread, "console", sleeps in
   poll on the wake pipe (codes from the signal handlers, and wake-ups),
   on standard input while nobody claims the keys, and on the break socket
   and its clients (console_breaks.h); it raises each break with
   IExec->Signal on the main task. It never waits on anything but that
   poll, so a break or a signal is served at once whatever a client does.
   The thread is detached and never holds the program up: at its end
   ConsoleStop restores the terminal and lets it go. The signal handlers
   stay to the end of the process (console_signals.h). */

#include "console_breaks.h"
#include "standard_descriptors.h"
#include "console_keys.h"
#include "console_signals.h"
#include "startup_hooks.h"
#include "fatal.h"
#include "task_records.h"

#include <dos/dos.h>
#include <proto/exec.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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

/* Reads the keys or bytes that poll found on standard input and raises
   their breaks; false once the input has ended. */
bool ReadInput(ConsoleState& s)
{
    {
        std::lock_guard<std::mutex> held(s.lock);
        if (s.claims > 0)
            return true; /* a requester claimed the keys meanwhile: they are its */
    }
    unsigned char keys[256];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n > 0)
    {
        /* Key mode keeps Ctrl-\ from the terminal's own SIGQUIT; at a
           terminal it is SIGQUIT all the same (through a pipe, a byte). */
        const bool terminal = isatty(STDIN_FILENO);
        for (ssize_t i = 0; i < n; ++i)
            if (keys[i] >= 0x03 && keys[i] <= 0x06)
                RaiseBreak(keys[i] - 0x03u);
            else if (keys[i] == 0x1c && terminal)
                raise(SIGQUIT);
        return true;
    }
    /* The end of input: nothing more to read, nothing else to do. */
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

/* The reader: owns breaks, closed when it ends. */
void ReadKeys(bool read_input, std::unique_ptr<BreakSocket> breaks)
{
    pthread_setname_np(pthread_self(), "console");
    const int steered = SteeredSignals(); /* -1: poll skips it */
    ConsoleState& s = State();
    bool input_open = read_input;
    for (;;)
    {
        bool poll_input;
        {
            std::lock_guard<std::mutex> held(s.lock);
            if (s.stopping)
            {
                if (steered >= 0)
                    close(steered);
                s.reading_keys = false;
                s.reader_done = true;
                s.changed.notify_all();
                return;
            }
            poll_input = input_open && s.claims == 0;
            s.reading_keys = poll_input;
            s.changed.notify_all();
        }
        /* poll skips a negative descriptor. */
        pollfd fds[3 + BreakSocket::kPollSlots] = {{s.wake_read, POLLIN, 0},
                                                   {poll_input ? STDIN_FILENO : -1, POLLIN, 0},
                                                   {steered, POLLIN, 0}};
        breaks->Prepare(fds + 3);
        if (poll(fds, 3 + BreakSocket::kPollSlots, breaks->Timeout()) < 0)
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
        if (fds[2].revents & POLLIN)
            TakeSteeredSignals(steered);
        if (fds[1].revents)
            input_open = ReadInput(s);
        breaks->Serve(fds + 3, RaiseBreak);
    }
}

} // namespace

void ConsoleStart()
{
    if (started.exchange(true))
        return;
    /* Before the first descriptor of its own, so that none is 0, 1 or 2. */
    KeepStandardDescriptors();
    ConsoleState& s = State();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        FatalHost("pipe2", errno);
    s.wake_read = fds[0];
    s.wake_write = fds[1];
    auto breaks = std::make_unique<BreakSocket>();

    /* The handlers first: from here on the terminal is restored on every
       way out, and a SIGINT before the reader runs waits in the pipe. */
    InstallConsoleSignals(s.wake_write);
    SteerConsoleSignals();
    bool read_input;
    if (isatty(STDIN_FILENO))
        read_input = TakeTerminal(); /* not in the background: reading would stop the program */
    else
        read_input = true;
    atexit(ConsoleStop);

    s.reader_done = false;
    std::thread(ReadKeys, read_input, std::move(breaks)).detach();
}

void ConsoleStop()
{
    if (!started.load() || stopped.exchange(true))
        return;
    RestoreTerminal();
    ConsoleState& s = State();
    std::unique_lock<std::mutex> held(s.lock);
    s.stopping = true;
    Wake(s);
    /* Bounded: the reader may be inside IExec->Signal at this moment. */
    s.changed.wait_for(held, std::chrono::milliseconds(500), [&] { return s.reader_done; });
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
