/* The console's signal handlers. Everything they touch is set before they
   are installed and is plain static data. */

#include "console_signals.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Turns SIGINT and SIGTERM into a byte on the wake pipe, and makes fatal signals give the terminal
// back before they take their course. Install records each action it replaces in installed, from
// which OnFatal hands a signal on and RemoveConsoleSignals puts the old actions back. TakeTerminal
// and RestoreTerminal share saved_modes and terminal_taken, so that a handler can undo key mode
// too. Under ThreadSanitizer, SIGINT and SIGTERM are blocked and unblocked per thread.
int wake_pipe = -1;
volatile sig_atomic_t terminal_taken = 0;
volatile sig_atomic_t terminations = 0;
termios saved_modes;

/* Signals that end the program; SIGTERM is handled on its own. */
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

struct Installed
{
    int signal;
    struct sigaction earlier;
};
// One InstallConsoleSignals adds at most eight entries: SIGINT, SIGTERM and the six of
// kFatalSignals. A longer list must still fit here.
Installed installed[12];
int installed_count = 0;

const struct sigaction* EarlierAction(int sig)
{
    for (int i = 0; i < installed_count; ++i)
        if (installed[i].signal == sig)
            return &installed[i].earlier;
    return nullptr;
}

void Post(unsigned char code)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved_errno = errno;
    if (wake_pipe >= 0)
        (void)!write(wake_pipe, &code, 1);
    errno = saved_errno;
}

void OnInterrupt(int) { Post(0); }

void OnTerminate(int sig)
{
    const sig_atomic_t earlier = terminations;
    terminations = earlier + 1;
    if (earlier == 0)
    {
        Post(0);
        return;
    }
    /* A second SIGTERM: the program did not end on CTRL-C. */
    RestoreTerminal();
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // on return.
    raise(sig);
}

void OnFatal(int sig, siginfo_t* info, void* context)
{
    RestoreTerminal();
    const struct sigaction* earlier = EarlierAction(sig);
    if (earlier && (earlier->sa_flags & SA_SIGINFO) && earlier->sa_sigaction)
    {
        /* A handler of its own (a sanitizer's): it reports and ends. */
        sigaction(sig, earlier, nullptr);
        earlier->sa_sigaction(sig, info, context);
        return;
    }
    if (earlier && !(earlier->sa_flags & SA_SIGINFO) && earlier->sa_handler != SIG_DFL &&
        earlier->sa_handler != SIG_IGN)
    {
        sigaction(sig, earlier, nullptr);
        earlier->sa_handler(sig);
        return;
    }
    /* The default action, when this handler returns (a fault recurs, a
       raised signal is delivered once it is unblocked). */
    signal(sig, SIG_DFL);
    raise(sig);
}

void Install(int sig, void (*handler)(int), void (*action)(int, siginfo_t*, void*), int flags, bool unless_ignored)
{
    struct sigaction earlier;
    if (sigaction(sig, nullptr, &earlier) != 0)
        return;
    // Applies to the fatal signals: an ignored SIGQUIT stays ignored. SIGINT and SIGTERM are
    // passed false and are taken even when ignored.
    if (unless_ignored && !(earlier.sa_flags & SA_SIGINFO) && earlier.sa_handler == SIG_IGN)
        return;
    struct sigaction now = {};
    sigemptyset(&now.sa_mask);
    now.sa_flags = flags;
    if (action)
    {
        now.sa_flags |= SA_SIGINFO;
        now.sa_sigaction = action;
    }
    else
        now.sa_handler = handler;
    if (sigaction(sig, &now, nullptr) != 0)
        return;
    installed[installed_count++] = Installed{sig, earlier};
}

} // namespace

bool TakeTerminal()
{
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return false; /* in the background a change would stop the program */
    if (tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return false;
    termios keys = saved_modes;
    // Without ISIG, Ctrl-C arrives as a byte to read and raises no signal; without ICANON, bytes
    // come before the line ends.
    keys.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    keys.c_iflag &= ~IXON;
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Set before the change: a fatal signal arriving just after tcsetattr must already find the
    // flag, or the terminal would stay in key mode.
    terminal_taken = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
    {
        terminal_taken = 0;
        return false;
    }
    return true;
}

void RestoreTerminal()
{
    if (terminal_taken)
    {
        terminal_taken = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }
}

void InstallConsoleSignals(int wake_fd, bool fatal)
{
    // Set before any handler is installed, since Post drops the code while the pipe is -1.
    wake_pipe = wake_fd;
    Install(SIGINT, OnInterrupt, nullptr, SA_RESTART, false);
    Install(SIGTERM, OnTerminate, nullptr, SA_RESTART, false);
    if (fatal)
        for (int sig : kFatalSignals)
            Install(sig, nullptr, OnFatal, SA_ONSTACK, true);
}

#if defined(__SANITIZE_THREAD__)
#define QOR_STEER_SIGNALS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QOR_STEER_SIGNALS 1
#endif
#endif

#ifdef QOR_STEER_SIGNALS
namespace {
// Changes the mask of the calling thread only; threads it creates later inherit that mask.
void MaskConsoleSignals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(how, &set, nullptr);
}
} // namespace
#endif

void SteerConsoleSignals()
{
#ifdef QOR_STEER_SIGNALS
    MaskConsoleSignals(SIG_BLOCK);
#endif
}

void AcceptConsoleSignals()
{
#ifdef QOR_STEER_SIGNALS
    MaskConsoleSignals(SIG_UNBLOCK);
#endif
}

void RemoveConsoleSignals()
{
    // Backwards, so that if a signal was installed twice, its oldest action is the one that
    // remains.
    for (int i = installed_count; i-- > 0;)
        sigaction(installed[i].signal, &installed[i].earlier, nullptr);
    installed_count = 0;
}

} // namespace hosted::detail
