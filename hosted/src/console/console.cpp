/* The console (hosted/console.h): start-up calls ConsoleStart before main
   and ConsoleStop on the way out. One reader thread, "console", sleeps in
   poll on the wake pipe (codes from the signal handlers, and wake-ups),
   on standard input while nobody claims the keys, and on the break socket
   and its clients (console_breaks.h); it raises each break with
   IExec->Signal on the main task. It never waits on anything but that
   poll, so a break or a signal is served at once whatever a client does.
   The thread is detached and never holds the program up: at its end
   ConsoleStop restores the terminal and lets it go. The signal handlers
   stay to the end of the process (console_signals.h).

   With a key script (console_script.h) the reader polls neither standard
   input nor a break socket; under real time it raises the script's keys
   at their times, under virtual time the idle watcher does
   (break_sources.h). */

#include "src/base/break_codes.h"
#include "src/console/break_sources.h"
#include "src/console/console_breaks.h"
#include "src/console/console_script.h"
#include "src/base/standard_descriptors.h"
#include "src/console/console_job.h"
#include "src/console/console_keys.h"
#include "src/console/console_signals.h"
#include "src/console/console_start.h"
#include "src/base/fatal.h"
#include "src/schedule/futex.h"
#include "src/exec/task_records.h"
#include "src/base/host_clock.h"
#include "src/schedule/event_source.h"
#include "src/schedule/program_time.h"
#include "src/trace/trace.h"

#include <dos/dos.h>
#include <proto/exec.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

struct ConsoleState
{
    std::mutex lock; /* short sections only: nobody waits while holding it */
    /* Bumped (with a FutexWake) whenever the state below changes: the word
       the console's waits sleep on, through the stand-in's one wait
       primitive, so that a task waiting for the keys gives the CPU away
       under the one-CPU modes. */
    std::atomic<uint32_t> changes{0};
    int claims = 0;            /* ConsoleClaimKeys not yet released */
    bool reading_keys = false; /* the reader may read standard input now */
    bool stopping = false;
    bool reader_done = true;
    int wake_read = -1, wake_write = -1;
    /* The key script, fixed by the start; the next key's index is moved
       by one thread only (the reader under real time, the idle watcher
       under virtual time). */
    bool scripted = false;
    bool keys_in_real_time = false; /* the reader raises the script's keys */
    std::vector<ScriptedKey> script;
    std::atomic<size_t> next_key{0};
    /* The live sources of breaks (break_sources.h). */
    std::atomic<bool> input_live{false};
    std::atomic<bool> socket_live{false};
};

/* Never destroyed: the reader may run while static destructors do. */
ConsoleState& State()
{
    static ConsoleState* const state = new ConsoleState;
    return *state;
}

/* The reader's: tells the waits below that the state changed. */
void Changed(ConsoleState& s)
{
    s.changes.fetch_add(1, std::memory_order_release);
    FutexWake(&s.changes, INT32_MAX);
}

/* Waits until done(), tested under the lock, holds; with deadline_ns
   (HostNowNs; 0: none) at the latest. */
template <typename Done>
void WaitForChange(ConsoleState& s, Done done, int64_t deadline_ns)
{
    for (;;)
    {
        const uint32_t seen = s.changes.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> held(s.lock);
            if (done())
                return;
        }
        if (deadline_ns == 0)
            FutexWait(&s.changes, seen);
        else if (static_cast<int64_t>(HostNowNs()) >= deadline_ns || FutexWaitUntil(&s.changes, seen, deadline_ns))
            return;
    }
}

std::atomic<bool> started{false};
std::atomic<bool> stopped{false};
/* Set once the start has read the script and knows its sources. */
std::atomic<bool> ready{false};

void Wake(ConsoleState& s)
{
    const unsigned char code = kWakeCode;
    (void)!write(s.wake_write, &code, 1);
}

/* The keys Ctrl-\ and Ctrl-Z, which the platform does not have. */
constexpr unsigned char kQuitKey = 0x1c;
constexpr unsigned char kSuspendKey = 0x1a;

void RaiseBreak(unsigned code)
{
    if (Task* main = MainTask())
    {
        TraceInstantHere(TraceInstant::Break, BreakOf(code).name);
        IExec->Signal(main, BreakOf(code).signal);
    }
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
        /* Key mode keeps Ctrl-\ and Ctrl-Z from the terminal's own
           signals; at a terminal they are SIGQUIT and a stop all the same
           (through a pipe, bytes): console_job.h. */
        const bool terminal = isatty(STDIN_FILENO);
        for (ssize_t i = 0; i < n; ++i)
            if (const int code = BreakCodeOfKey(keys[i]); code >= 0)
                RaiseBreak(static_cast<unsigned>(code));
            else if (keys[i] == kQuitKey && terminal)
                raise(SIGQUIT);
            else if (keys[i] == kSuspendKey && terminal)
                StopAsAJob();
        return true;
    }
    /* The end of input: nothing more to read, nothing else to do. */
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    s.input_live.store(false, std::memory_order_release);
    return false;
}

/* Whether keys typed or piped in may come through standard input: a
   terminal, a pipe or a socket can bring them at any time; a file or
   /dev/null has all it brings at once. */
bool InputIsLive()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return false;
    return isatty(STDIN_FILENO) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

/* Milliseconds until the next scripted key is due under real time (the
   reader raises it), -1 when there is none to raise here. */
int ScriptTimeout(const ConsoleState& s)
{
    if (!s.keys_in_real_time)
        return -1;
    const int64_t at = NextScriptedKeyNs();
    if (at == kNeverNs)
        return -1;
    const int64_t left = at - ProgramNowNs();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + 999999) / 1000000;
    return ms > 3600 * 1000 ? 3600 * 1000 : static_cast<int>(ms);
}

/* The earlier of two poll timeouts (-1: none). */
int Earlier(int a, int b)
{
    if (a < 0)
        return b;
    return b < 0 || a < b ? a : b;
}

/* What the reader polls, by its place in the poll array: the wake pipe,
   standard input, the steered signals, then the break socket's slots. */
enum Source : int
{
    kWakePipe,
    kInput,
    kSteeredSignals,
    kBreakSocket,
    kSources = kBreakSocket + BreakSocket::kPollSlots
};

/* The reader: owns breaks, closed when it ends. */
void ReadKeys(bool read_input, std::unique_ptr<BreakSocket> breaks)
{
    pthread_setname_np(pthread_self(), "console");
    const int steered = SteeredSignals(); /* -1: poll skips it */
    ConsoleState& s = State();
    bool input_open = read_input;
    for (;;)
    {
        bool poll_input = false;
        {
            std::lock_guard<std::mutex> held(s.lock);
            if (s.stopping)
            {
                if (steered >= 0)
                    close(steered);
                s.reading_keys = false;
                s.reader_done = true;
            }
            else
            {
                poll_input = input_open && s.claims == 0;
                s.reading_keys = poll_input;
            }
        }
        Changed(s);
        if (s.reader_done)
            return;
        /* poll skips a negative descriptor. */
        pollfd fds[kSources];
        fds[kWakePipe] = {s.wake_read, POLLIN, 0};
        fds[kInput] = {poll_input ? STDIN_FILENO : -1, POLLIN, 0};
        fds[kSteeredSignals] = {steered, POLLIN, 0};
        breaks->Prepare(fds + kBreakSocket);
        if (poll(fds, kSources, Earlier(breaks->Timeout(), ScriptTimeout(s))) < 0)
        {
            if (errno == EINTR)
                continue;
            FatalHost("poll", errno);
        }
        if (fds[kWakePipe].revents & POLLIN)
        {
            unsigned char codes[64];
            ssize_t n;
            while ((n = read(s.wake_read, codes, sizeof codes)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    if (codes[i] < kBreakCodes)
                        RaiseBreak(codes[i]);
        }
        if (fds[kSteeredSignals].revents & POLLIN)
            TakeSteeredSignals(steered);
        if (fds[kInput].revents)
            input_open = ReadInput(s);
        breaks->Serve(fds + kBreakSocket, RaiseBreak);
        if (s.keys_in_real_time)
            while (RaiseScriptedKey(ProgramNowNs()))
            {}
    }
}

/* The console as a source of the idle watcher's events: its key script
   and its live sources of breaks (break_sources.h). */
class Breaks final : public EventSource
{
public:
    int64_t NextDueNs() override { return NextScriptedKeyNs(); }
    bool DeliverDue(int64_t now_ns) override { return RaiseScriptedKey(now_ns); }
    bool CanStillCome() override { return NextScriptedKeyNs() != kNeverNs; }
    bool LiveOpen() override { return ConsoleBreaksLive(); }
};
Breaks breaks_source;

} // namespace

bool ConsoleBreaksLive()
{
    if (!ready.load(std::memory_order_acquire))
        return true;
    const ConsoleState& s = State();
    return s.input_live.load(std::memory_order_acquire) || s.socket_live.load(std::memory_order_acquire);
}

int64_t NextScriptedKeyNs()
{
    if (!ready.load(std::memory_order_acquire))
        return kNeverNs;
    const ConsoleState& s = State();
    const size_t next = s.next_key.load(std::memory_order_acquire);
    return next < s.script.size() ? s.script[next].at_ns : kNeverNs;
}

bool RaiseScriptedKey(int64_t now_ns)
{
    if (!ready.load(std::memory_order_acquire))
        return false;
    ConsoleState& s = State();
    const size_t next = s.next_key.load(std::memory_order_relaxed);
    if (next >= s.script.size() || s.script[next].at_ns > now_ns)
        return false;
    s.next_key.store(next + 1, std::memory_order_release);
    RaiseBreak(s.script[next].code);
    return true;
}

void ConsoleStart()
{
    if (started.exchange(true))
        return;
    /* Live (ConsoleBreaksLive) until the start below knows its sources.
       Whether the idle watcher raises the script's keys (program time is
       virtual) is the schedule's to say: the registration tells. */
    const bool watcher_raises_keys = RegisterEventSource(&breaks_source, EventRank::Keys);
    /* Before the first descriptor of its own, so that none is 0, 1 or 2. */
    KeepStandardDescriptors();
    ConsoleState& s = State();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        FatalHost("pipe2", errno);
    s.wake_read = fds[0];
    s.wake_write = fds[1];
    /* A malformed script ends the program here, before anything is taken. */
    s.scripted = ReadKeyScript(s.script);
    s.keys_in_real_time = s.scripted && !watcher_raises_keys;
    auto breaks = std::make_unique<BreakSocket>(!s.scripted);

    /* The handlers first: from here on the terminal is restored on every
       way out, and a SIGINT before the reader runs waits in the pipe. */
    InstallConsoleSignals(s.wake_write);
    SteerConsoleSignals();
    bool read_input;
    if (s.scripted)
        read_input = false; /* the terminal stays as it is: nothing reads it */
    else if (isatty(STDIN_FILENO))
        read_input = TakeTerminal(); /* not in the background: reading would stop the program */
    else
        read_input = true;
    atexit(ConsoleStop);
    s.input_live.store(read_input && InputIsLive(), std::memory_order_relaxed);
    s.socket_live.store(breaks->Listening(), std::memory_order_relaxed);
    ready.store(true, std::memory_order_release);

    s.reader_done = false;
    std::thread(ReadKeys, read_input, std::move(breaks)).detach();
}

void ConsoleStop()
{
    if (!started.load() || stopped.exchange(true))
        return;
    RestoreTerminal();
    ConsoleState& s = State();
    {
        std::lock_guard<std::mutex> held(s.lock);
        s.stopping = true;
        Wake(s);
    }
    /* Bounded: the reader may be inside IExec->Signal at this moment. */
    const int64_t deadline = static_cast<int64_t>(HostNowNs()) + int64_t{500} * 1000 * 1000;
    WaitForChange(
        s, [&] { return s.reader_done; }, deadline);
}

void ConsoleClaimKeys()
{
    ConsoleState& s = State();
    {
        std::lock_guard<std::mutex> held(s.lock);
        ++s.claims;
        if (s.wake_write >= 0)
            Wake(s);
    }
    WaitForChange(
        s, [&] { return !s.reading_keys || s.reader_done; }, 0);
}

void ConsoleReleaseKeys()
{
    ConsoleState& s = State();
    std::lock_guard<std::mutex> held(s.lock);
    if (--s.claims == 0 && s.wake_write >= 0)
        Wake(s);
}

} // namespace hosted::detail
