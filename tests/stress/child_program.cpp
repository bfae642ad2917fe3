/*
 * Starts a program on three pipes and drives it from the calling thread alone. The constructor
 * forks and keeps the parent's pipe ends; after that, output is read and the end noticed only
 * inside Pump, which WaitFor calls in short steps and Exit reaches through WaitFor. Pump appends
 * what it reads to the two texts and has TakeLines cut standard output into counted lines, so the
 * lines and counts change only during a wait.
 */
#include "child_program.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace stress {

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
        std::abort();
    }
}

} // namespace

ChildProgram::ChildProgram(const std::string& path, const std::vector<std::pair<std::string, std::string>>& env)
{
    // Process-wide: a write to a pipe whose reader has gone then fails with EPIPE, so Write
    // returns false instead of the signal ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QOR_HOSTED_", 11) != 0)
            env_strings.emplace_back(*e);
    for (const auto& [name, value] : env)
        env_strings.push_back(name + "=" + value);
    // These pointers lead into env_strings, which must not grow or change from here until execve.
    std::vector<char*> envp;
    for (std::string& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = { program.data(), nullptr };

    int in[2], out[2], err[2];
    // dup2 clears close-on-exec on descriptors 0 to 2, so the program keeps just those; a leftover
    // write end would hide the end of a pipe.
    Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe2");
    m_Pid = fork();
    Check(m_Pid >= 0, "fork");
    if (m_Pid == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv, envp.data());
        // Leaves without flushing stdio buffers copied from the parent; a failed start shows up as
        // exit status 127.
        _exit(127);
    }
    // While the parent held the write ends of out and err, read could never report their end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_Input = in[1];
    m_Output = out[0];
    m_Error = err[0];
    // Pump reads until nothing is left, which would block on an empty pipe without this.
    Check(fcntl(m_Output, F_SETFL, O_NONBLOCK) == 0 && fcntl(m_Error, F_SETFL, O_NONBLOCK) == 0, "fcntl");
}

ChildProgram::~ChildProgram()
{
    if (!m_Ended)
    {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
    }
    for (int fd : { m_Input, m_Output, m_Error })
        if (fd >= 0)
            close(fd);
}

bool ChildProgram::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(m_Input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProgram::Pump(int timeout_ms)
{
    pollfd fds[2] = { { m_Output, POLLIN, 0 }, { m_Error, POLLIN, 0 } };
    nfds_t count = 0;
    // With output closed, the array is entered at its second element, so count 1 covers the error
    // pipe.
    pollfd* open_fds = fds;
    if (m_Output >= 0)
        ++count;
    else
        open_fds = fds + 1;
    if (m_Error >= 0)
        ++count;
    if (count > 0)
        poll(open_fds, count, timeout_ms);
    char buffer[65536];
    for (int* fd : { &m_Output, &m_Error })
    {
        std::string& into = fd == &m_Output ? m_Out : m_Err;
        while (*fd >= 0)
        {
            const ssize_t n = read(*fd, buffer, sizeof buffer);
            if (n > 0)
                into.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
            {
                close(*fd);
                *fd = -1;
            }
            else
                break;
        }
    }
    TakeLines();
    if (!m_Ended && m_Output < 0 && m_Error < 0)
    {
        // Both pipes have ended: the program is ending; reap it.
        m_Ended = waitpid(m_Pid, &m_Status, 0) == m_Pid;
    }
    else if (!m_Ended && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid)
    {
        m_Ended = true;
    }
}

bool ChildProgram::WaitFor(const std::function<bool()>& done, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;)
    {
        if (done())
            return true;
        if ((m_Ended && m_Output < 0 && m_Error < 0) || Clock::now() >= deadline)
            return done();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // At least 1 ms, since a negative timeout would make poll wait forever; at most 50 ms, so
        // an end that leaves a pipe open is still noticed.
        Pump(static_cast<int>(std::clamp<long long>(left, 1, 50)));
    }
}

int ChildProgram::Exit(Clock::duration limit)
{
    WaitFor([this] { return m_Ended && m_Output < 0 && m_Error < 0; }, limit);
    if (!m_Ended)
    {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
        m_Ended = true;
        return -1;
    }
    // Death by a signal also gives -1.
    return WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : -1;
}

void ChildProgram::TakeLines()
{
    // An unfinished line waits for its newline: "ab\ncd" yields "ab" and leaves m_Scanned at 3.
    for (size_t end; (end = m_Out.find('\n', m_Scanned)) != std::string::npos; m_Scanned = end + 1)
    {
        m_Lines.push_back(m_Out.substr(m_Scanned, end - m_Scanned));
        ++m_Counts[m_Lines.back()];
    }
}

size_t ChildProgram::Count(const std::string& line) const
{
    const auto found = m_Counts.find(line);
    return found == m_Counts.end() ? 0 : found->second;
}

} // namespace stress
