/* The console's signal handlers. Everything they touch is set before they
   are installed, or is a flag of type sig_atomic_t, and they call only
   async-signal-safe functions (write, tcsetattr, tcgetpgrp, sigaction,
   raise). */

#include "src/console/console_signals.h"
#include "src/base/break_codes.h"
#include "src/base/sanitizers.h"
#include "src/exec/task_report.h"

#include <errno.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* What a signal does while the console runs. */
enum class Course : unsigned char
{
    Break,    /* raises CTRL-C */
    End,      /* restores the terminal, then ends by the default action */
    Fault,    /* the same, but goes in front of a handler of its own */
    Stop,     /* restores the terminal, then stops by the default action */
    Continue, /* back into key mode, in the foreground */
};

struct Taken
{
    int signal;
    Course course;
    /* Sent to the process rather than raised by the thread that caused it:
       steered to the reader under ThreadSanitizer. */
    bool steered;
};

/* Every signal whose default action ends or stops the process, but SIGKILL
   and SIGSTOP, which no handler sees; the real-time signals are added by
   number. SIGCHLD, SIGURG and SIGWINCH are ignored by default. */
const Taken kTaken[] = {
    {SIGINT, Course::Break, true},     {SIGTERM, Course::Break, true},  {SIGHUP, Course::End, true},
    {SIGQUIT, Course::End, true},      {SIGUSR1, Course::End, true},    {SIGUSR2, Course::End, true},
    {SIGALRM, Course::End, true},      {SIGVTALRM, Course::End, true},  {SIGPROF, Course::End, true},
    {SIGXCPU, Course::End, true},      {SIGIO, Course::End, true},
#ifdef SIGPWR
    {SIGPWR, Course::End, true},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, Course::End, true},
#endif
    {SIGPIPE, Course::End, false}, /* raised by the write that failed */
    {SIGXFSZ, Course::End, false},     {SIGSEGV, Course::Fault, false}, {SIGBUS, Course::Fault, false},
    {SIGFPE, Course::Fault, false},    {SIGILL, Course::Fault, false},  {SIGTRAP, Course::Fault, false},
    {SIGSYS, Course::Fault, false},    {SIGABRT, Course::Fault, false}, /* abort(), and so an uncaught exception */
    {SIGTSTP, Course::Stop, true},     {SIGTTIN, Course::Stop, true},   {SIGTTOU, Course::Stop, true},
    {SIGCONT, Course::Continue, true},
};

int wake_pipe = -1;
/* Set by TakeTerminal, cleared for good by RestoreTerminal: whether the
   terminal should be in key mode while the program is in the foreground. */
volatile sig_atomic_t keys_wanted = 0;
/* Whether the console has put the terminal into key mode and not yet back. */
volatile sig_atomic_t in_key_mode = 0;
termios saved_modes;
termios key_modes;

/* Per signal number, for the signals taken: the action before and ours. */
bool taken[NSIG];
struct sigaction earlier[NSIG];
struct sigaction ours[NSIG];
sigset_t steered_set;

void Post(unsigned char code)
{
    const int saved_errno = errno;
    if (wake_pipe >= 0)
        (void)!write(wake_pipe, &code, 1);
    errno = saved_errno;
}

void LeaveKeyMode()
{
    if (in_key_mode)
    {
        in_key_mode = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

/* Only in the foreground: from the background tcsetattr would stop the
   process (or, with SIGTTOU blocked, change the modes under the job that
   has the terminal). */
bool EnterKeyMode()
{
    if (!keys_wanted || in_key_mode || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return in_key_mode;
    in_key_mode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &key_modes) != 0)
        in_key_mode = 0;
    return in_key_mode;
}

/* The signal's default action: once this handler returns and the signal
   is unblocked, the raised signal ends or stops the process (a fault that
   recurs does the same). */
void DefaultCourse(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

bool HasHandler(const struct sigaction& action)
{
    if (action.sa_flags & SA_SIGINFO)
        return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void OnBreak(int)
{
    Post(kCtrlC);
}

void OnEnd(int sig, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    RestoreTerminal();
    if (sig == SIGQUIT)
        WriteTaskReport(STDERR_FILENO); /* what a hung program waits for */
    const struct sigaction& before = earlier[sig];
    if (HasHandler(before))
    {
        /* A fault's own handler (a sanitizer's): it reports and ends. */
        sigaction(sig, &before, nullptr);
        if (before.sa_flags & SA_SIGINFO)
            before.sa_sigaction(sig, info, context);
        else
            before.sa_handler(sig);
    }
    else
        DefaultCourse(sig);
    errno = saved_errno;
}

void OnStop(int sig)
{
    const int saved_errno = errno;
    LeaveKeyMode();
    DefaultCourse(sig); /* SIGCONT puts this handler back */
    errno = saved_errno;
}

void OnContinue(int)
{
    const int saved_errno = errno;
    for (const Taken& t : kTaken)
        if (t.course == Course::Stop && taken[t.signal])
            sigaction(t.signal, &ours[t.signal], nullptr);
    EnterKeyMode();
    errno = saved_errno;
}

void Take(int sig, Course course, bool steered, const sigset_t& held_off)
{
    struct sigaction before;
    if (sig <= 0 || sig >= NSIG || sigaction(sig, nullptr, &before) != 0)
        return;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN)
        return;
    if (HasHandler(before) && course != Course::Fault)
        return;
    struct sigaction& now = ours[sig];
    now = {};
    now.sa_mask = held_off;
    now.sa_flags = SA_RESTART | SA_ONSTACK;
    switch (course)
    {
    case Course::Break:
        now.sa_handler = OnBreak;
        break;
    case Course::End:
    case Course::Fault:
        now.sa_flags |= SA_SIGINFO;
        now.sa_sigaction = OnEnd;
        break;
    case Course::Stop:
        now.sa_handler = OnStop;
        break;
    case Course::Continue:
        now.sa_handler = OnContinue;
        break;
    }
    earlier[sig] = before;
    if (sigaction(sig, &now, nullptr) != 0)
        return;
    taken[sig] = true;
    if (steered)
        sigaddset(&steered_set, sig);
}

} // namespace

bool TakeTerminal()
{
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return false; /* in the background a change would stop the program */
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return false;
    key_modes = saved_modes;
    key_modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    key_modes.c_iflag &= ~IXON;
    key_modes.c_cc[VMIN] = 1;
    key_modes.c_cc[VTIME] = 0;
    keys_wanted = 1;
    if (!EnterKeyMode())
    {
        keys_wanted = 0;
        return false;
    }
    return true;
}

void RestoreTerminal()
{
    keys_wanted = 0;
    LeaveKeyMode();
}

void InstallConsoleSignals(int wake_fd)
{
    wake_pipe = wake_fd;
    sigemptyset(&steered_set);
    /* While a handler changes the terminal, no other one does. */
    sigset_t held_off;
    sigemptyset(&held_off);
    for (const Taken& t : kTaken)
        if (t.course == Course::Stop || t.course == Course::Continue || (t.course == Course::End && t.steered))
            sigaddset(&held_off, t.signal);
    for (const Taken& t : kTaken)
        Take(t.signal, t.course, t.steered, held_off);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        Take(sig, Course::End, true, held_off);
}

#ifdef HOSTED_UNDER_TSAN
#define QOR_STEER_SIGNALS 1
#endif

void SteerConsoleSignals()
{
#ifdef QOR_STEER_SIGNALS
    pthread_sigmask(SIG_BLOCK, &steered_set, nullptr);
#endif
}

int SteeredSignals()
{
#ifdef QOR_STEER_SIGNALS
    return signalfd(-1, &steered_set, SFD_NONBLOCK | SFD_CLOEXEC);
#else
    return -1;
#endif
}

void TakeSteeredSignals(int fd)
{
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    {
        const int sig = static_cast<int>(info.ssi_signo);
        if (sig <= 0 || sig >= NSIG || !taken[sig])
            continue;
        const struct sigaction& action = ours[sig];
        if (action.sa_flags & SA_SIGINFO)
            action.sa_sigaction(sig, nullptr, nullptr);
        else
            action.sa_handler(sig);
        /* A course that raised the signal again: let it through here, where
           it is blocked, so that it ends or stops the process. */
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, sig);
        pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
        pthread_sigmask(SIG_BLOCK, &just, nullptr);
    }
}

} // namespace hosted::detail
