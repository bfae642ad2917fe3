/*
 * Runs a program as a child process on pipes or a pseudo-terminal, so that a test can feed it
 * input, gather its output and learn how it ended. The constructor returns once exec has worked or
 * failed. From then on Pump moves things forward: it polls, appends new output to the buffers,
 * cuts standard output into counted lines and reaps the child. The waiting methods call it in a
 * loop, so conditions such as Count see output only as far as the last Pump has read.
 */
#include "child_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

extern char** environ;

namespace child {
namespace {

using std::chrono::milliseconds;

// Each pair replaces an inherited variable of the same name, and of two pairs with one name the
// later wins. The "=" in the prefix keeps "A" from also erasing "AB=1".
std::vector<std::string> Environment(const Launch& launch)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        if (!launch.without_hosted_settings || std::strncmp(*e, "QOR_HOSTED_", 11) != 0)
            env.emplace_back(*e);
    }
    for (const auto& [name, value] : launch.env)
    {
        const std::string prefix = name + "=";
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }),
                  env.end());
        env.push_back(prefix + value);
    }
    return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec. The
// closing null ends the array for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseAll(std::initializer_list<int> fds)
{
    for (const int fd : fds)
    {
        if (fd >= 0)
            close(fd);
    }
}

/* Reads what fd holds without waiting; false at its end. */
bool ReadFrom(int fd, std::string& into)
{
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            return false;
        else if (errno != EINTR)
            return true; /* nothing more now (or, at a terminal, EIO) */
    }
}

// A negative timeout would make poll wait without end, so a time already past becomes 0. Fractions
// are cut: 1.9 ms gives 1.
int Millis(Clock::duration d)
{
    return static_cast<int>(std::clamp<long long>(std::chrono::duration_cast<milliseconds>(d).count(), 0, 1000000));
}

} // namespace

Child::Child(const Launch& launch)
{
    // An ignored signal stays ignored across fork and exec, so the program starts with SIGPIPE
    // ignored. The setting is made in the calling process itself.
    if (launch.ignore_sigpipe)
        std::signal(SIGPIPE, SIG_IGN);
    // Arguments and environment are built before the fork, since allocating memory in the child
    // could hang on a lock that another thread held.
    std::vector<std::string> args = launch.argv;
    std::vector<std::string> env = Environment(launch);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    /* The descriptors the child takes as 0, 1 and 2 (-1: closed, -2:
       inherited), and a pipe that carries exec's error back. */
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
    // Close-on-exec is what reports success: a working exec closes the write end, and the parent
    // reads end of file instead of an error number.
    bool ok = pipe2(failed, O_CLOEXEC) == 0;
    if (launch.terminal)
    {
        winsize size{};
        size.ws_row = launch.rows;
        size.ws_col = launch.columns;
        int master = -1;
        ok = ok && openpty(&master, &m_Terminal, nullptr, nullptr, &size) == 0 &&
             fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && fcntl(m_Terminal, F_SETFD, FD_CLOEXEC) == 0 &&
             tcgetattr(m_Terminal, &m_ModesBefore) == 0;
        m_Input = m_Output = master;
    }
    else
    {
        if (launch.in == Launch::In::Pipe)
            ok = ok && pipe2(in, O_CLOEXEC) == 0;
        // Merged errors need this pipe even when standard output is closed.
        if (launch.out == Launch::Out::Pipe || launch.err == Launch::Err::Merged)
            ok = ok && pipe2(out, O_CLOEXEC) == 0;
        if (launch.err == Launch::Err::Pipe)
            ok = ok && pipe2(err, O_CLOEXEC) == 0;
        m_Input = in[1];
        m_Output = out[0];
        m_Error = err[0];
    }
    if (ok)
        m_Pid = fork();
    if (m_Pid == 0)
    {
        /* The child: only calls that are safe after fork. */
        if (launch.session || launch.terminal)
            setsid();
        if (launch.terminal)
        {
            // Only a session leader can take a controlling terminal, so setsid has to come first.
            // With it, control characters written to the master can raise signals in the program.
            ioctl(m_Terminal, TIOCSCTTY, 0);
            dup2(m_Terminal, 0);
            dup2(m_Terminal, 1);
            dup2(m_Terminal, 2);
        }
        else
        {
            if (launch.in == Launch::In::Pipe)
                dup2(in[0], 0);
            else if (launch.in == Launch::In::Null)
            {
                const int null = open("/dev/null", O_RDONLY);
                // If descriptor 0 was free, open returns 0 and the file is already in place;
                // closing it then would leave the program without input.
                if (null != 0)
                {
                    dup2(null, 0);
                    close(null);
                }
            }
            if (launch.out == Launch::Out::Pipe)
                dup2(out[1], 1);
            if (launch.err == Launch::Err::Pipe)
                dup2(err[1], 2);
            else if (launch.err == Launch::Err::Merged)
                dup2(out[1], 2);
            if (launch.in == Launch::In::Closed)
                close(0);
            if (launch.out == Launch::Out::Closed)
                close(1);
        }
        if (launch.folder.empty() || chdir(launch.folder.c_str()) == 0)
            execve(argv[0], argv.data(), envp.data());
        // This is reached only when chdir or execve failed, and errno tells the parent why.
        const int error = errno;
        ssize_t written = write(failed[1], &error, sizeof error);
        (void)written;
        // Unlike exit, _exit neither runs the parent's exit handlers nor flushes its copied stdio
        // buffers a second time.
        _exit(127);
    }
    // The parent must let go of the child's ends. A write end kept here would hold off end of
    // file, and the read of the exec result below would never return after a successful exec.
    CloseAll({in[0], out[1], err[1], failed[1]});
    if (!ok || m_Pid < 0)
    {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(errno);
        m_Pid = -1;
        // Marking it as ended keeps the destructor from calling kill with -1, which would signal
        // every process it may reach.
        m_Ended = true;
        CloseAll({failed[0]});
        return;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR)
    {}
    close(failed[0]);
    if (n > 0)
    {
        ADD_FAILURE() << "cannot run " << args[0] << ": " << std::strerror(error);
        Reap(true);
        // Replaces the 127 of the failed child, so that a program that never ran cannot be taken
        // for one that exited with 127.
        m_Status = -1;
        return;
    }
    for (const int fd : {m_Output, m_Error})
    {
        if (fd >= 0)
        {
            // ReadFrom reads until nothing is left, so a blocking descriptor would hold it there
            // while the program is silent.
            EXPECT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        }
    }
}

Child::~Child()
{
    if (!m_Ended)
    {
        kill(m_Pid, SIGKILL);
        Reap(true);
    }
    if (m_Input != m_Output)
        CloseAll({m_Input});
    CloseAll({m_Output, m_Error, m_Terminal});
}

bool Child::Write(std::string_view bytes)
{
    // A program that has ended (or closed its input) gives EPIPE, not a
    // SIGPIPE that would end the test: the signal is held off in this
    // thread while it writes, and one that the write raised is taken.
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    bool written = true;
    while (!bytes.empty())
    {
        const ssize_t n = write(m_Input, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n < 0 && errno == EPIPE)
            {
                const timespec now = {0, 0};
                // The zero timeout takes the pending signal without waiting. Left pending, it
                // would be delivered as soon as the old mask is restored.
                sigtimedwait(&pipe_only, nullptr, &now);
            }
            written = false;
            break;
        }
        // A pipe may accept only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
}

void Child::CloseInput()
{
    // At a terminal input and output share one descriptor, which must stay open for reading; input
    // is then only forgotten.
    if (m_Input >= 0 && m_Input != m_Output)
        close(m_Input);
    m_Input = -1;
}

bool Child::Signal(int sig)
{
    // kill gives 0 and -1 a wider meaning, a whole process group or every process, so only a real
    // process number is passed on.
    return m_Pid > 0 && kill(m_Pid, sig) == 0;
}

void Child::Reap(bool block)
{
    if (m_Ended)
        return;
    int status = 0;
    pid_t r;
    while ((r = waitpid(m_Pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR)
    {}
    // Without blocking, waitpid returns 0 while the child still runs, and nothing changes. Once
    // the status is collected, m_Ended prevents a second wait on a number the system may reuse.
    if (r == m_Pid)
    {
        m_Ended = true;
        m_Status = status;
        m_EndSeen = Clock::now();
    }
}

void Child::Pump(Clock::duration wait)
{
    pollfd fds[2];
    nfds_t count = 0;
    for (const int fd : {m_Output, m_Error})
    {
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    }
    /* With nothing to read the poll only waits: for the end. */
    poll(count ? fds : nullptr, count, Millis(wait));
    for (int* fd : {&m_Output, &m_Error})
    {
        if (*fd >= 0 && !ReadFrom(*fd, fd == &m_Output ? m_Out : m_Err))
        {
            close(*fd);
            *fd = -1;
        }
    }
    TakeLines();
    Reap(false);
}

bool Child::WaitFor(const std::function<bool()>& done, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        if (done())
            return true;
        const auto now = Clock::now();
        /* An ended program writes nothing more: with pipes their end says
           all is read; a terminal hands on the last output a little
           later. */
        const bool all_read =
            m_Ended && (OutputEnded() || (m_Terminal >= 0 && now - m_EndSeen > std::chrono::seconds(2)));
        if (all_read || now >= deadline)
            return done();
        // The cap of 50 ms bounds how late a silent end is noticed, since the poll watches output
        // and not the process.
        Pump(std::clamp<Clock::duration>(deadline - now, milliseconds(1), milliseconds(50)));
    }
}

bool Child::WaitForText(std::string_view text, Clock::duration limit)
{
    // The search starts behind the previous match, so waiting twice for the same text needs two
    // occurrences. A failed wait leaves the position alone.
    size_t at = std::string::npos;
    const bool found = WaitFor([&] { return (at = m_Out.find(text, m_Consumed)) != std::string::npos; }, limit);
    if (found)
        m_Consumed = at + text.size();
    return found;
}

// Returns the raw waitpid status, to be decoded with WIFEXITED and the like, or -1 at the limit;
// the child is then left running.
int Child::Wait(Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        Reap(false);
        if (m_Ended)
            return m_Status;
        /* Keeps the output flowing while it waits, and paces the looks. */
        Pump(milliseconds(10));
        if (m_Ended)
            return m_Status;
        if (Clock::now() >= deadline)
            return -1;
    }
}

// Gives the exit code, or -1 for a program that was ended by a signal or had to be killed at the
// limit.
int Child::Exit(Clock::duration limit)
{
    WaitFor([this] { return m_Ended && OutputEnded(); }, limit);
    if (!m_Ended)
    {
        kill(m_Pid, SIGKILL);
        Reap(true);
        return -1;
    }
    return m_Status != -1 && WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : -1;
}

void Child::TakeLines()
{
    // An unfinished line stays in m_Out until its newline comes: "ab\ncd" yields "ab" and sets
    // m_Scanned to 3, and a later "ef\n" completes "cdef".
    for (size_t end; (end = m_Out.find('\n', m_Scanned)) != std::string::npos; m_Scanned = end + 1)
    {
        m_Lines.push_back(m_Out.substr(m_Scanned, end - m_Scanned));
        ++m_Counts[m_Lines.back()];
    }
}

size_t Child::Count(const std::string& line) const
{
    const auto found = m_Counts.find(line);
    return found == m_Counts.end() ? 0 : found->second;
}

termios Child::Modes() const
{
    termios modes{};
    EXPECT_EQ(tcgetattr(m_Terminal, &modes), 0);
    return modes;
}

Outcome Run(const Launch& launch, Clock::duration limit)
{
    Outcome run;
    Child program(launch);
    if (program.Pid() < 0)
        return run;
    // A program that reads its piped input to the end would otherwise wait forever.
    program.CloseInput();
    const auto deadline = Clock::now() + limit;
    // Output is drained before the wait for the exit, as a program facing a full pipe would block
    // and never end.
    while (!program.OutputEnded() && Clock::now() < deadline)
        program.Pump(std::chrono::seconds(1));
    if (!program.OutputEnded())
    {
        ADD_FAILURE() << launch.argv[0] << " did not end within "
                      << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " seconds";
        program.Signal(SIGKILL);
    }
    const int status = program.Wait(limit);
    if (status != -1 && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = program.Out();
    run.err = program.Err();
    return run;
}

Outcome Run(const std::vector<std::string>& argv)
{
    Launch launch;
    launch.argv = argv;
    launch.in = Launch::In::Null;
    return Run(launch);
}

} // namespace child
