// The console: break keys at a pseudo-terminal and through a pipe,
// SIGINT and SIGTERM as CTRL-C, the terminal's modes restored on every way
// out and after a stop, standard descriptors kept, and the requester
// answered at the terminal. Each case runs a child program
// (tests/hosted/programs/console_*.cpp) and drives it.
#include "child_program.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string Program(const char* name)
{
    return std::string(QOR_TEST_PROGRAM_DIR) + "/" + name;
}

using child::Child;

// Every wait of these tests is bounded by this.
constexpr auto kLimit = std::chrono::seconds(20);

// Closed: standard input and output closed, standard error a pipe.
enum class Input
{
    Terminal,
    Pipe,
    Closed
};

// A child program in a session of its own, at a terminal of its own, or
// with one pipe for its input and one for its output and standard error.
child::Launch Console(Input input, const std::vector<std::string>& argv)
{
    child::Launch launch;
    launch.argv = argv;
    launch.terminal = input == Input::Terminal;
    launch.in = input == Input::Closed ? child::Launch::In::Closed : child::Launch::In::Pipe;
    launch.out = input == Input::Closed ? child::Launch::Out::Closed : child::Launch::Out::Pipe;
    launch.err = child::Launch::Err::Merged;
    return launch;
}

// The last row of a requester's box and the start of its bottom line.
const char* const kBoxDrawn = " |\r\n+-";

bool SameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(Console, KeysAtATerminalRaiseTheMainTasksBreaks)
{
    Child child(Console(Input::Terminal, {Program("console_keys")}));
    ASSERT_TRUE(child.WaitForText("ready", kLimit)) << child.Out();
    const termios keys = child.Modes();
    EXPECT_FALSE(keys.c_lflag & ICANON);
    EXPECT_FALSE(keys.c_lflag & ECHO);
    EXPECT_FALSE(keys.c_lflag & ISIG);
    EXPECT_EQ(keys.c_oflag, child.ModesBefore().c_oflag) << "output modes changed";
    EXPECT_NE(child.Out().find("line one\r\nline two\r\n"), std::string::npos) << "lines lost their endings";

    struct Row
    {
        int line;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {__LINE__, "\x05", "CTRL-E"},
        {__LINE__, "x\x06", "CTRL-F"}, // other keys do nothing
        {__LINE__, "\x04", "CTRL-D"},
        {__LINE__, "\r\x1a\x05", "CTRL-E"}, // nor Ctrl-Z in an orphaned group (Ctrl-\ is SIGQUIT: task_report_test)
    };
    for (const Row& row : rows)
    {
        EXPECT_TRUE(child.Write(row.key));
        EXPECT_TRUE(child.WaitForText(std::string(row.expected) + "\r\n", kLimit)) << "row of line " << row.line << "\n"
                                                                                   << child.Out();
    }
    EXPECT_TRUE(child.Write("\x03"));
    EXPECT_TRUE(child.WaitForText("CTRL-C\r\nbye", kLimit)) << child.Out();
    const int status = child.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore()));
    // Each key raised its break once, and nothing else did.
    EXPECT_NE(child.Out().find("ready\r\nCTRL-E\r\nCTRL-F\r\nCTRL-D\r\nCTRL-E\r\nCTRL-C\r\nbye\r\n"), std::string::npos)
        << child.Out();
}

TEST(Console, RestoresTheTerminalOnEveryWayOut)
{
    enum class End
    {
        Key,
        Term,
        TwoTerms
    };
    struct Row
    {
        int line;
        const char* mode;
        End end;
        bool exits_zero;
        int by_signal;
    };
    const Row rows[] = {
        {__LINE__, "return", End::Key, true, 0},
        {__LINE__, "exit", End::Key, true, 0},
        {__LINE__, "throw", End::Key, false, 0},
        {__LINE__, "segv", End::Key, false, 0},
        {__LINE__, "return", End::Term, true, 0}, // SIGTERM arrives as CTRL-C
        // Every SIGTERM does: a program deaf to CTRL-C is ended otherwise.
        {__LINE__, "deaf", End::TwoTerms, false, SIGHUP},
    };
    for (const Row& row : rows)
    {
        Child child(Console(Input::Terminal, {Program("console_keys"), row.mode}));
        ASSERT_TRUE(child.WaitForText("ready", kLimit)) << "row of line " << row.line;
        ASSERT_FALSE(child.Modes().c_lflag & ICANON) << "row of line " << row.line;
        if (row.end == End::Key)
            EXPECT_TRUE(child.Write("\x03"));
        else
        {
            kill(child.Pid(), SIGTERM);
            EXPECT_TRUE(child.WaitForText("CTRL-C", kLimit)) << "row of line " << row.line;
            if (row.end == End::TwoTerms)
            {
                kill(child.Pid(), SIGTERM);
                EXPECT_TRUE(child.WaitForText("CTRL-C", kLimit)) << "row of line " << row.line;
                EXPECT_EQ(child.Wait(Clock::duration::zero()), -1)
                    << "row of line " << row.line << ": a SIGTERM ended it";
                kill(child.Pid(), SIGHUP);
            }
        }
        const int status = child.Wait(kLimit);
        ASSERT_NE(status, -1) << "row of line " << row.line << ": did not end\n" << child.Out();
        EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, row.exits_zero)
            << "row of line " << row.line << ": status " << status << "\n"
            << child.Out();
        if (row.by_signal)
        {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.by_signal) << "row of line " << row.line;
        }
        EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore())) << "row of line " << row.line;
    }
}

// Polls until done() holds; false after 20 s.
template <class Done>
bool Eventually(Done done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (Clock::now() >= deadline)
            return false;
        usleep(2000);
    }
    return true;
}

TEST(Console, EveryEndingSignalRestoresTheTerminalAndEndsTheProgramByItself)
{
    // No core files from the signals that dump one.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A fault's own handler (a sanitizer's) may end the program its own way:
    // an exit status of its own, or now and then SIGABRT under ASan.
    enum class Ends
    {
        BySignal,
        BySignalOrItsHandler
    };
    struct Row
    {
        int line;
        int sig;
        Ends ends;
    };
    const Row rows[] = {
        {__LINE__, SIGPIPE, Ends::BySignal},
        {__LINE__, SIGHUP, Ends::BySignal},
        {__LINE__, SIGQUIT, Ends::BySignal},
        {__LINE__, SIGUSR1, Ends::BySignal},
        {__LINE__, SIGUSR2, Ends::BySignal},
        {__LINE__, SIGALRM, Ends::BySignal},
        {__LINE__, SIGVTALRM, Ends::BySignal},
        {__LINE__, SIGPROF, Ends::BySignal},
        {__LINE__, SIGXCPU, Ends::BySignal},
        {__LINE__, SIGXFSZ, Ends::BySignal},
        {__LINE__, SIGIO, Ends::BySignal},
        {__LINE__, SIGRTMIN, Ends::BySignal}, // (qemu-user passes few others on)
        {__LINE__, SIGABRT, Ends::BySignal},
        {__LINE__, SIGTRAP, Ends::BySignalOrItsHandler},
        {__LINE__, SIGSYS, Ends::BySignalOrItsHandler},
        {__LINE__, SIGSEGV, Ends::BySignalOrItsHandler},
        {__LINE__, SIGBUS, Ends::BySignalOrItsHandler},
        {__LINE__, SIGFPE, Ends::BySignalOrItsHandler},
        {__LINE__, SIGILL, Ends::BySignalOrItsHandler},
    };
    for (const Row& row : rows)
    {
        Child child(Console(Input::Terminal, {Program("console_keys")}));
        ASSERT_TRUE(child.WaitForText("ready", kLimit)) << "row of line " << row.line;
        ASSERT_FALSE(child.Modes().c_lflag & ICANON) << "row of line " << row.line;
        kill(child.Pid(), row.sig);
        const int status = child.Wait(kLimit);
        ASSERT_NE(status, -1) << "row of line " << row.line << ": did not end\n" << child.Out();
        const bool by_signal = WIFSIGNALED(status) && WTERMSIG(status) == row.sig;
        const bool by_handler = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(by_signal || (row.ends == Ends::BySignalOrItsHandler && by_handler))
            << "row of line " << row.line << ": status " << status << "\n"
            << child.Out();
        EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore())) << "row of line " << row.line;
    }
}

// Whether a SIGCONT waits to be taken by process pid (its shared pending
// set, as /proc shows it); false where that cannot be read.
bool SigcontPending(pid_t pid)
{
    const std::string status = support::Slurp("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("ShdPnd:");
    if (at == std::string::npos)
        return false;
    const unsigned long long pending = strtoull(status.c_str() + at + 7, nullptr, 16);
    return (pending >> (SIGCONT - 1)) & 1u;
}

TEST(Console, AStopGivesTheTerminalBackAndContinuingTakesItAgain)
{
    // The child leads a session of its own: its process group is orphaned,
    // so the kernel discards the stop itself (qemu-user stops it all the
    // same, maybe only after a first SIGCONT: hence SIGCONT until the keys
    // are back). What is tested is the terminal on the way into the stop
    // and out of it, twice (the stop's handler comes back on SIGCONT).
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
    {
        Child child(Console(Input::Terminal, {Program("console_keys")}));
        ASSERT_TRUE(child.WaitForText("ready", kLimit)) << "signal " << sig;
        const termios keys = child.Modes();
        ASSERT_FALSE(keys.c_lflag & ICANON) << "signal " << sig;
        for (int round = 0; round < 2; ++round)
        {
            kill(child.Pid(), sig);
            EXPECT_TRUE(Eventually([&] { return SameModes(child.Modes(), child.ModesBefore()); }))
                << "signal " << sig << ", round " << round;
            // A SIGCONT sent while the handler of an earlier one still runs
            // stays pending and runs after it: resent only now and then, and
            // the next stop only after the last one has surely been taken,
            // or it would put the keys back after the stop gave them away.
            auto last_sent = Clock::now() - std::chrono::seconds(1);
            EXPECT_TRUE(Eventually([&] {
                if (Clock::now() - last_sent >= std::chrono::milliseconds(200))
                {
                    kill(child.Pid(), SIGCONT);
                    last_sent = Clock::now();
                }
                return SameModes(child.Modes(), keys);
            })) << "signal "
                << sig << ", round " << round;
            // None of those SIGCONTs may come after the next stop: wait
            // until none is pending, and then for the handler of the last.
            EXPECT_TRUE(Eventually([&] { return !SigcontPending(child.Pid()); })) << "signal " << sig;
            usleep(100 * 1000);
        }
        EXPECT_TRUE(child.Write("\x05"));
        EXPECT_TRUE(child.WaitForText("CTRL-E\r\n", kLimit)) << "signal " << sig << "\n" << child.Out();
        EXPECT_TRUE(child.Write("\x03"));
        EXPECT_TRUE(child.WaitForText("CTRL-C\r\nbye", kLimit)) << "signal " << sig << "\n" << child.Out();
        const int status = child.Wait(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ": status " << status;
        EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore())) << "signal " << sig;
    }
}

TEST(Console, AStormOfSigintAndSigtermEndsWithTheProgramsOwnStatus)
{
    // The first one ends the program by CTRL-C; the rest come while it
    // ends, up to its very exit.
    for (int round = 0; round < 5; ++round)
    {
        Child child(Console(Input::Pipe, {Program("console_keys")}));
        ASSERT_TRUE(child.WaitForText("ready", kLimit)) << "round " << round;
        int status = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (status == -1 && Clock::now() < deadline)
        {
            for (int i = 0; i < 20; ++i)
            {
                kill(child.Pid(), SIGINT);
                kill(child.Pid(), SIGTERM);
            }
            status = child.Wait(Clock::duration::zero());
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
        EXPECT_TRUE(child.WaitForText("bye\n", kLimit)) << "round " << round << "\n" << child.Out();
    }
}

TEST(Console, KeepsItsDescriptorsOffClosedStandardOnes)
{
    Child child(Console(Input::Closed, {Program("console_keys"), "return", "stderr"}));
    ASSERT_TRUE(child.WaitForText("ready", kLimit)) << child.Out();
    for (const int fd : {0, 1})
    {
        const std::string link = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(fd);
        char target[256] = {};
        EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
    kill(child.Pid(), SIGINT);
    EXPECT_TRUE(child.WaitForText("CTRL-C\nbye\n", kLimit)) << child.Out();
    const int status = child.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Console, BytesThroughAPipeRaiseTheBreaksAndItsEndDoesNothing)
{
    Child child(Console(Input::Pipe, {Program("console_keys")}));
    ASSERT_TRUE(child.WaitForText("ready", kLimit));
    struct Row
    {
        int line;
        const char* bytes;
        const char* expected;
    };
    const Row rows[] = {
        {__LINE__, "\x05", "CTRL-E\n"},
        {__LINE__, "plain text\n\x06", "CTRL-F\n"},
        {__LINE__, "\x01\x02\x07\x04", "CTRL-D\n"},
        {__LINE__, "\x1a\x05", "CTRL-E\n"}, // Ctrl-Z stops nothing: a plain byte through a pipe
    };
    for (const Row& row : rows)
    {
        EXPECT_TRUE(child.Write(row.bytes));
        EXPECT_TRUE(child.WaitForText(row.expected, kLimit)) << "row of line " << row.line << "\n" << child.Out();
    }
    child.CloseInput();
    // Still running after the end of its input: SIGINT arrives as CTRL-C.
    kill(child.Pid(), SIGINT);
    EXPECT_TRUE(child.WaitForText("CTRL-C\nbye\n", kLimit)) << child.Out();
    const int status = child.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Console, TheRequesterTakesTheKeysAtTheTerminal)
{
    struct Row
    {
        int line;
        const char* buttons;
        const char* keys;
        int answer;
    };
    const Row rows[] = {
        {__LINE__, "One|Two|Three", "\r", 1},
        {__LINE__, "One|Two|Three", "1", 1},
        {__LINE__, "One|Two|Three", "2", 2},
        {__LINE__, "One|Two|Three", "3", 0},
        {__LINE__, "One|Two|Three", "\x1b", 0},
        {__LINE__, "One|Two|Three", "x9\x1b[A2", 2}, // stray keys and a cursor key are ignored
        {__LINE__, "One|Two|Three", "\x03", 0},      // not a break while the requester waits
        {__LINE__, "OK", "\r", 0},
        {__LINE__, "-", "1", 0},
    };
    for (const Row& row : rows)
    {
        Child child(
            Console(Input::Terminal, {Program("console_requester"), "Pick one", "Which?\nSay it.", row.buttons}));
        ASSERT_TRUE(child.WaitForText("ready", kLimit)) << "row of line " << row.line;
        ASSERT_TRUE(child.WaitForText(kBoxDrawn, kLimit)) << "row of line " << row.line << "\n" << child.Out();
        EXPECT_TRUE(child.Write(row.keys));
        EXPECT_TRUE(child.WaitForText("answer " + std::to_string(row.answer) + "\r\n", kLimit))
            << "row of line " << row.line << "\n"
            << child.Out();
        const int status = child.Wait(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "row of line " << row.line;
        EXPECT_TRUE(SameModes(child.Modes(), child.ModesBefore())) << "row of line " << row.line;
        EXPECT_EQ(child.Out().find("CTRL-"), std::string::npos) << "row of line " << row.line;
    }
}

TEST(Console, TheRequestersBoxFitsTheTerminalWhateverItsText)
{
    std::string text = "File: " + std::string(300, 'a') + " @ Line: 1\nbell\a, escape \x1b[2J, tab\tend\n";
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\n";
    Child child(Console(Input::Terminal,
                        {Program("console_requester"), std::string(200, 'T'), text, "Yes|" + std::string(150, 'n')}));
    ASSERT_TRUE(child.WaitForText("ready", kLimit));
    ASSERT_TRUE(child.WaitForText(kBoxDrawn, kLimit)) << child.Out();
    EXPECT_TRUE(child.Write("\r"));
    ASSERT_TRUE(child.WaitForText("answer 1\r\n", kLimit)) << child.Out();
    child.Wait(kLimit);
    const std::string& out = child.Out();
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(out.find("more lines)"), std::string::npos);
    size_t rows = 0;
    for (size_t from = out.find("+- "); from < out.size();)
    {
        const size_t end = out.find("\r\n", from);
        if (end == std::string::npos)
            break;
        EXPECT_LE(end - from, 80u) << out.substr(from, end - from);
        if (out.compare(from, 1, "+") == 0 && rows > 0)
            break;
        ++rows;
        from = end + 2;
    }
    EXPECT_LE(rows, 24u);
}

} // namespace
