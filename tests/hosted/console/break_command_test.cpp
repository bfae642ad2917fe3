// qor-break PID c|d|e|f: breaks for a running program with the console,
// refused for a program without one or one that has ended, and its
// arguments: --help, --version and wrong ones; clients of the console's
// socket that misbehave.
#include "child_program.h"

#include <gtest/gtest.h>

#include <hosted/console.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using child::Child;

// Every wait of these tests is bounded by this.
constexpr auto kLimit = std::chrono::seconds(20);

// Starts args in a session of its own, with a pipe for its input, held
// open, and one for its output and standard error; or, with inherit, the
// test's own standard descriptors.
child::Launch Spawn(const std::vector<std::string>& args, bool inherit = false)
{
    child::Launch launch;
    launch.argv = args;
    if (inherit)
    {
        launch.in = child::Launch::In::Inherited;
        launch.out = child::Launch::Out::Inherited;
        launch.err = child::Launch::Err::Inherited;
    }
    else
        launch.err = child::Launch::Err::Merged;
    return launch;
}

// qor-break run with these arguments.
child::Outcome Break(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {QOR_TOOL_DIR "/qor-break"};
    argv.insert(argv.end(), args.begin(), args.end());
    return child::Run(argv);
}

// console_keys, mode as it takes it.
child::Launch KeysProgram(const std::string& mode = "return")
{
    return Spawn({std::string(QOR_TEST_PROGRAM_DIR) + "/console_keys", mode});
}

std::string PidText(const Child& program)
{
    return std::to_string(program.Pid());
}

TEST(BreakCommand, SendsEachBreakToAProgramWithTheConsole)
{
    Child program(KeysProgram());
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
    struct Row
    {
        int line;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {__LINE__, "e", "CTRL-E\n"},
        {__LINE__, "F", "CTRL-F\n"},
        {__LINE__, "ctrl-d", "CTRL-D\n"},
        {__LINE__, "CTRL-E", "CTRL-E\n"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(Break({PidText(program), row.key}).status, 0) << "row of line " << row.line;
        EXPECT_TRUE(program.WaitForText(row.expected, kLimit)) << "row of line " << row.line << "\n" << program.Out();
    }
    EXPECT_EQ(Break({PidText(program), "c"}).status, 0);
    EXPECT_TRUE(program.WaitForText("CTRL-C\nbye\n", kLimit)) << program.Out();
    const int status = program.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BreakCommand, ReachesNoProgramThatHasEnded)
{
    pid_t ended;
    {
        Child program(KeysProgram());
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
        ended = program.Pid();
        EXPECT_EQ(Break({PidText(program), "c"}).status, 0);
        const int status = program.Wait(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const child::Outcome run = Break({std::to_string(ended), "e"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no process"), std::string::npos) << run.err;
}

TEST(BreakCommand, LeavesAProgramWithoutTheConsoleAlone)
{
    // This test program links no console: it does not catch the signal.
    const child::Outcome alone = Break({std::to_string(getpid()), "c"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("takes no breaks"), std::string::npos) << alone.err;

    Child ended_program(Spawn({"/bin/true"}, true));
    ASSERT_NE(ended_program.Wait(kLimit), -1);
    const pid_t gone = ended_program.Pid();
    const child::Outcome ended = Break({std::to_string(gone), "c"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("no process"), std::string::npos) << ended.err;
}

// Whether text is "qor-break MAJOR.MINOR.PATCH" and a newline.
bool IsVersionLine(const std::string& text)
{
    const std::string prefix = "qor-break ";
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 6 || text.back() != '\n')
        return false;
    const std::string version = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return std::count(version.begin(), version.end(), '.') == 2 && version.front() != '.' && version.back() != '.' &&
           version.find("..") == std::string::npos && version.find_first_not_of("0123456789.") == std::string::npos;
}

TEST(BreakCommand, AnswersHelpAndVersionAndRefusesWrongArguments)
{
    // What each stream holds: the help text, the version line, or the
    // line of what is wrong with the usage line after it.
    enum Says
    {
        Help,
        Version,
        Wrong
    };
    struct Row
    {
        int line;
        std::vector<std::string> args;
        Says says;
        const char* wrong;
    };
    const Row rows[] = {
        {__LINE__, {"--help"}, Help, ""},
        {__LINE__, {"-h"}, Help, ""},
        {__LINE__, {"123", "c", "--help"}, Help, ""},
        {__LINE__, {"--version", "--help"}, Help, ""},
        {__LINE__, {"--version"}, Version, ""},
        {__LINE__, {"123", "--version"}, Version, ""},
        {__LINE__, {}, Wrong, "a PID and a break are wanted"},
        {__LINE__, {"123"}, Wrong, "a PID and a break are wanted"},
        {__LINE__, {"123", "c", "d"}, Wrong, "too many arguments"},
        {__LINE__, {"-x", "123", "c"}, Wrong, "unknown option \"-x\""},
        {__LINE__, {"123", "c", "--verbose"}, Wrong, "unknown option \"--verbose\""},
        {__LINE__, {"123", "-"}, Wrong, "unknown option \"-\""},
        {__LINE__, {"--HELP"}, Wrong, "unknown option \"--HELP\""},
        {__LINE__, {"abc", "c"}, Wrong, "\"abc\" is not a process number"},
        {__LINE__, {"12x", "c"}, Wrong, "\"12x\" is not a process number"},
        {__LINE__, {"0", "c"}, Wrong, "\"0\" is not a process number"},
        {__LINE__, {"-5", "c"}, Wrong, "\"-5\" is not a process number"},
        {__LINE__, {"+5", "c"}, Wrong, "\"+5\" is not a process number"},
        {__LINE__, {" 5", "c"}, Wrong, "\" 5\" is not a process number"},
        {__LINE__, {"99999999999999999999", "c"}, Wrong, "\"99999999999999999999\" is not a process number"},
        {__LINE__, {"123", "x"}, Wrong, "\"x\" is not a break"},
        {__LINE__, {"123", "cd"}, Wrong, "\"cd\" is not a break"},
        {__LINE__, {"123", "ctrl-"}, Wrong, "\"ctrl-\" is not a break"},
        {__LINE__, {"123", ""}, Wrong, "\"\" is not a break"},
    };
    const std::string usage = "usage: qor-break PID c|d|e|f\n";
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        const child::Outcome run = Break(row.args);
        switch (row.says)
        {
        case Help:
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "");
            break;
        case Version:
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(IsVersionLine(run.out)) << run.out;
            EXPECT_EQ(run.err, "");
            break;
        case Wrong:
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            const size_t first = run.err.find('\n') + 1;
            EXPECT_EQ(run.err.rfind("qor-break: " + std::string(row.wrong), 0), 0u) << run.err;
            EXPECT_EQ(run.err.substr(first), usage + "Try 'qor-break --help' for more.\n") << run.err;
            break;
        }
    }
}

// Clients of the console's socket that misbehave. The console never waits
// on one: a signal and the next break are served at once whatever they do.

TEST(BreakCommand, NoClientDelaysASignalOrTheNextBreak)
{
    using namespace std::chrono_literals;
    // The console serves a signal within 100 ms; the rest is the margin
    // for this test's own reading on a loaded machine.
    constexpr auto kServed = 100ms + 300ms;
    enum class Clients
    {
        FloodWithoutReading,
        Trickle,
        Crowd
    };
    struct Row
    {
        int line;
        Clients clients;
    };
    const Row rows[] = {
        {__LINE__, Clients::FloodWithoutReading}, // sends all it can, reads no answer
        {__LINE__, Clients::Trickle},             // one letter every 100 ms
        {__LINE__, Clients::Crowd},               // more than are served at once, all silent
    };
    for (const Row& row : rows)
    {
        Child program(KeysProgram("deaf"));
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << "row of line " << row.line;
        std::vector<int> clients;
        std::atomic<bool> done{false}, cut_off{false};
        std::thread trickler;
        Clock::duration trickled_for{}; // written by the trickler before cut_off
        const auto began = Clock::now();
        switch (row.clients)
        {
        case Clients::FloodWithoutReading:
        {
            const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK);
            ASSERT_GE(fd, 0) << "row of line " << row.line;
            clients.push_back(fd);
            const std::string letters(4096, 'f');
            for (int i = 0; i < 1024 && send(fd, letters.data(), letters.size(), MSG_NOSIGNAL) > 0; ++i)
            {}
            break;
        }
        case Clients::Trickle:
        {
            const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK);
            ASSERT_GE(fd, 0) << "row of line " << row.line;
            clients.push_back(fd);
            trickler = std::thread([&, fd] {
                while (!done && send(fd, "d", 1, MSG_NOSIGNAL) == 1)
                    std::this_thread::sleep_for(100ms);
                trickled_for = Clock::now() - began;
                cut_off = true;
            });
            break;
        }
        case Clients::Crowd:
            for (int i = 0; i < 12; ++i)
                if (const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK); fd >= 0)
                    clients.push_back(fd);
            break;
        }
        // The console is in the midst of them.
        std::this_thread::sleep_for(200ms);

        const auto sent = Clock::now();
        ASSERT_EQ(kill(program.Pid(), SIGINT), 0);
        EXPECT_TRUE(program.WaitForText("CTRL-C\n", kLimit)) << "row of line " << row.line << "\n" << program.Out();
        const auto served = Clock::now() - sent;
        EXPECT_LT(served, kServed) << "row of line " << row.line;
        std::printf("row of line %d: SIGINT served in %lld ms\n", row.line,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(served).count()));

        EXPECT_EQ(Break({PidText(program), "e"}).status, 0) << "row of line " << row.line;
        EXPECT_TRUE(program.WaitForText("CTRL-E\n", kLimit)) << "row of line " << row.line << "\n" << program.Out();

        if (trickler.joinable())
        {
            // Cut off long before it would stop by itself.
            const auto limit = began + 5s;
            while (Clock::now() < limit && !cut_off)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(cut_off) << "row of line " << row.line << ": never cut off";
            done = true;
            trickler.join();
            std::printf(
                "row of line %d: trickler cut off after %lld ms\n", row.line,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(trickled_for).count()));
        }
        for (const int fd : clients)
            close(fd);
        program.Signal(SIGHUP);
        const int status = program.Wait(kLimit);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "row of line " << row.line << ": " << status;
    }
}

} // namespace
