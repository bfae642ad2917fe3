#include "program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <sys/wait.h>

namespace example {
namespace {

child::Launch ChildLaunch(const std::string& path, const Launch& launch)
{
    child::Launch wanted;
    wanted.argv = {path};
    wanted.argv.insert(wanted.argv.end(), launch.args.begin(), launch.args.end());
    wanted.terminal = launch.terminal;
    wanted.rows = 40;
    wanted.columns = 120;
    wanted.session = false; /* with pipes; a terminal has a session of its own */
    wanted.without_hosted_settings = true;
    wanted.env = {{"QOR_HOSTED_STRICT", "1"}};
    // A run of the suite under one of the stand-in's schedules (ctest -L
    // schedule) runs the program under it too.
    for (const char* setting : {"QOR_HOSTED_SCHEDULE", "QOR_HOSTED_TIME"})
        if (const char* value = getenv(setting))
            wanted.env.emplace_back(setting, value);
    if (launch.terminal)
        wanted.env.emplace_back("TERM", "xterm");
    wanted.env.insert(wanted.env.end(), launch.env.begin(), launch.env.end());
    wanted.ignore_sigpipe = true;
    return wanted;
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
    : m_Started(Clock::now()), m_Child(ChildLaunch(path, launch))
{}

Program::~Program()
{
    if (::testing::Test::HasFailure())
        std::cerr << "---- what the program showed:\n" << Transcript() << "\n---- end\n";
}

void Program::Key(char key)
{
    EXPECT_TRUE(m_Child.Write(std::string_view(&key, 1)))
        << "cannot send key " << int(key) << ": " << std::strerror(errno);
}

bool Program::TryKey(char key)
{
    return m_Child.Write(std::string_view(&key, 1));
}

void Program::Poll()
{
    m_Child.Pump(Clock::duration::zero());
}

std::optional<Clock::time_point> Program::Expect(std::string_view line, Clock::duration limit)
{
    const bool found = m_Child.WaitFor(
        [&] {
            const std::vector<std::string> lines = Lines();
            for (size_t i = m_NextLine; i < lines.size(); ++i)
            {
                if (lines[i] == line)
                {
                    m_NextLine = i + 1;
                    return true;
                }
            }
            return false;
        },
        limit);
    if (found)
        return Clock::now();
    ADD_FAILURE() << "the line \"" << line << "\" did not come" << (m_Child.Ended() ? " (the program has ended)" : "");
    return std::nullopt;
}

bool Program::ExpectText(std::string_view text, Clock::duration limit)
{
    if (m_Child.WaitFor(
            [&] {
                return Visible(m_Child.Out()).find(text) != std::string::npos ||
                       Visible(m_Child.Err()).find(text) != std::string::npos;
            },
            limit))
        return true;
    ADD_FAILURE() << "the text \"" << text << "\" did not come";
    return false;
}

int Program::Exit(Clock::duration limit)
{
    const int status = m_Child.Wait(limit);
    if (status == -1)
    {
        ADD_FAILURE() << "the program did not end in time";
        return -1;
    }
    /* Whatever the program wrote before it ended is already in the pipes or
       the terminal; take it all. With pipes their end says so; a terminal
       that stays open gives it as soon as it is there. */
    Poll();
    if (!WIFEXITED(status))
    {
        ADD_FAILURE() << "the program did not exit normally (status " << status << ")";
        return -1;
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> Program::Lines()
{
    return CompleteLines(Visible(m_Child.Out()));
}

std::string Program::Errors()
{
    return Visible(m_Child.Err());
}

std::string Program::Transcript()
{
    Poll();
    std::string t = Visible(m_Child.Out());
    if (!m_Child.Err().empty())
        t += "\n---- standard error:\n" + Visible(m_Child.Err());
    return t;
}

} // namespace example
