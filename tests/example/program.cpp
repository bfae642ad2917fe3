#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace example {
namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
    {
        std::cerr << what << ": " << std::strerror(errno) << std::endl;
        std::abort();
    }
}

std::vector<std::string> ChildEnvironment(const Launch& launch)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        if (std::strncmp(*e, "QOR_HOSTED_", 11) != 0)
            env.emplace_back(*e);
    }
    auto set = [&env](const std::string& name, const std::string& value) {
        const std::string prefix = name + "=";
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }),
                  env.end());
        env.push_back(prefix + value);
    };
    set("QOR_HOSTED_STRICT", "1");
    if (launch.terminal)
        set("TERM", "xterm");
    for (const auto& [name, value] : launch.env)
        set(name, value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> CompleteLines(const std::string& visible)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = visible.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(visible.substr(start, end - start));
    return lines;
}

} // namespace

std::string Visible(std::string_view raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const char c = raw[i];
        if (c == '\r')
            continue;
        if (c != '\x1b')
        {
            out += c;
            continue;
        }
        if (i + 1 >= raw.size())
            break;
        const char kind = raw[++i];
        if (kind == '[')
        {
            /* CSI: parameters and intermediates, then one final byte. */
            while (i + 1 < raw.size() && !(raw[i + 1] >= 0x40 && raw[i + 1] <= 0x7e))
                ++i;
            ++i;
        }
        else if (kind == ']')
        {
            /* OSC: up to BEL or ESC backslash. */
            while (i + 1 < raw.size() && raw[i + 1] != '\a' && raw[i + 1] != '\x1b')
                ++i;
            ++i;
            if (i < raw.size() && raw[i] == '\x1b')
                ++i;
        }
        /* Any other escape is two bytes. */
    }
    return out;
}

Program::Program(const std::string& path, const Launch& launch)
{
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> arg_strings{path};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env_strings = ChildEnvironment(launch);
    std::vector<char*> argv = Pointers(arg_strings);
    std::vector<char*> envp = Pointers(env_strings);

    int child_in = -1, child_out = -1, child_err = -1;
    if (launch.terminal)
    {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        int master = -1;
        Check(openpty(&master, &m_Slave, nullptr, nullptr, &size) == 0, "openpty");
        Check(fcntl(master, F_SETFD, FD_CLOEXEC) == 0, "fcntl");
        Check(fcntl(m_Slave, F_SETFD, FD_CLOEXEC) == 0, "fcntl");
        Check(tcgetattr(m_Slave, &m_ModesBefore) == 0, "tcgetattr");
        m_Input = m_Output = master;
    }
    else
    {
        int in[2], out[2], err[2];
        Check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe2");
        child_in = in[0];
        m_Input = in[1];
        m_Output = out[0];
        child_out = out[1];
        m_Error = err[0];
        child_err = err[1];
    }

    m_Started = Clock::now();
    m_Pid = fork();
    Check(m_Pid >= 0, "fork");
    if (m_Pid == 0)
    {
        /* The child: only calls that are safe after fork. */
        if (launch.terminal)
        {
            setsid();
            ioctl(m_Slave, TIOCSCTTY, 0);
            child_in = child_out = child_err = m_Slave;
        }
        dup2(child_in, 0);
        dup2(child_out, 1);
        dup2(child_err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    if (!launch.terminal)
    {
        close(child_in);
        close(child_out);
        close(child_err);
    }
    Check(fcntl(m_Output, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    if (m_Error >= 0)
        Check(fcntl(m_Error, F_SETFL, O_NONBLOCK) == 0, "fcntl");
}

Program::~Program()
{
    if (!m_Exited)
    {
        kill(m_Pid, SIGKILL);
        Reap(true);
    }
    if (::testing::Test::HasFailure())
        std::cerr << "---- what the program showed:\n" << Transcript() << "\n---- end\n";
    for (int fd : {m_Input, m_Error, m_Slave})
    {
        if (fd >= 0)
            close(fd);
    }
    if (m_Output >= 0 && m_Output != m_Input)
        close(m_Output);
}

void Program::Key(char key)
{
    const ssize_t n = write(m_Input, &key, 1);
    EXPECT_EQ(n, 1) << "cannot send key " << int(key) << ": " << std::strerror(errno);
}

void Program::ReadFrom(int fd, std::string& into)
{
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        into.append(buffer, size_t(n));
    }
}

void Program::Reap(bool block)
{
    if (m_Exited)
        return;
    int status = 0;
    const pid_t r = waitpid(m_Pid, &status, block ? 0 : WNOHANG);
    if (r == m_Pid)
    {
        m_Exited = true;
        m_Status = status;
        m_ExitSeen = Clock::now();
    }
}

void Program::Poll()
{
    ReadFrom(m_Output, m_Out);
    if (m_Error >= 0)
        ReadFrom(m_Error, m_Err);
    Reap(false);
}

/* Reads output until deadline or until something arrives; false when the
   deadline has passed. */
bool Program::Pump(Clock::time_point deadline)
{
    Poll();
    const auto now = Clock::now();
    if (now >= deadline)
        return false;
    /* An ended program writes nothing more: what it wrote before is read
       by now, or within a moment at a terminal, which hands its output on
       a little later. */
    if (m_Exited && now - m_ExitSeen > std::chrono::seconds(2))
        return false;
    pollfd fds[2] = {{m_Output, POLLIN, 0}, {m_Error, POLLIN, 0}};
    const nfds_t count = m_Error >= 0 ? 2 : 1;
    /* While the program runs its output wakes the poll; the slice bounds
       the time until an exit is noticed. */
    const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1;
    poll(fds, count, ms);
    Poll();
    return true;
}

std::optional<Clock::time_point> Program::Expect(std::string_view line, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    do
    {
        const std::vector<std::string> lines = Lines();
        for (size_t i = m_NextLine; i < lines.size(); ++i)
        {
            if (lines[i] == line)
            {
                m_NextLine = i + 1;
                return Clock::now();
            }
        }
    } while (Pump(deadline));
    ADD_FAILURE() << "the line \"" << line << "\" did not come"
                  << (m_Exited ? " (the program has ended)" : "");
    return std::nullopt;
}

bool Program::ExpectText(std::string_view text, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    do
    {
        if (Visible(m_Out).find(text) != std::string::npos || Visible(m_Err).find(text) != std::string::npos)
            return true;
    } while (Pump(deadline));
    ADD_FAILURE() << "the text \"" << text << "\" did not come";
    return false;
}

int Program::Exit(Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    while (!m_Exited && Pump(deadline))
    {
    }
    if (!m_Exited)
    {
        ADD_FAILURE() << "the program did not end in time";
        return -1;
    }
    /* Whatever the program wrote before it ended is already in the pipes or
       the terminal; take it all. With pipes their end says so; a terminal
       that stays open gives it as soon as it is there. */
    Poll();
    if (!WIFEXITED(m_Status))
    {
        ADD_FAILURE() << "the program did not exit normally (status " << m_Status << ")";
        return -1;
    }
    return WEXITSTATUS(m_Status);
}

std::vector<std::string> Program::Lines()
{
    return CompleteLines(Visible(m_Out));
}

std::string Program::Errors()
{
    return Visible(m_Err);
}

termios Program::Modes() const
{
    termios modes{};
    EXPECT_EQ(tcgetattr(m_Slave, &modes), 0);
    return modes;
}

std::string Program::Transcript()
{
    Poll();
    std::string t = Visible(m_Out);
    if (!m_Err.empty())
        t += "\n---- standard error:\n" + Visible(m_Err);
    return t;
}

} // namespace example
