/* The example program with its input and output on pipes, as a script runs
   it: the break keys are bytes on standard input, requesters go to standard
   error and are answered at once; also its signals, its arguments, its
   debug output, the break command and its failed starts. */

#include "program.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace example {
namespace {

using namespace std::chrono_literals;

Launch ThroughPipes(std::vector<std::pair<std::string, std::string>> env = {}, std::vector<std::string> args = {})
{
    Launch launch;
    launch.env = std::move(env);
    launch.args = std::move(args);
    return launch;
}

std::vector<std::string> StartUpLines()
{
    std::vector<std::string> lines{cBanner, cOnEntry};
    lines.insert(lines.end(), cPrompts.begin(), cPrompts.end());
    return lines;
}

void ExpectStartUp(Program& p)
{
    for (const std::string& line : StartUpLines())
        ASSERT_TRUE(p.Expect(line));
}

/* Position of each text in haystack, in order after each other; fails at
   the first one missing. */
void ExpectInOrder(const std::string& haystack, const std::vector<std::string>& texts)
{
    size_t from = 0;
    for (const std::string& text : texts)
    {
        const size_t at = haystack.find(text, from);
        ASSERT_NE(at, std::string::npos) << "\"" << text << "\" missing, or out of order";
        from = at + text.size();
    }
}

std::vector<std::string> ClosingRequester()
{
    std::vector<std::string> texts{cExitTitle};
    const int line = SourceLineOf("Application Exiting!");
    EXPECT_GT(line, 0);
    for (const std::string& t : RequesterText("examples/test", line, "Application Exiting!"))
        texts.push_back(t);
    texts.push_back(cExitButton);
    return texts;
}

/* A synchronous send and the way out, the same in every run: the exact
   output of the program. The CTRL-C comes while main waits in the send, so
   it is taken once the worker has replied. */
const std::vector<std::string>& SendAndQuitLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = StartUpLines();
        for (const std::string& s :
             {cGotCtrlE, cHookCalled, cMessageSignal, cSyncReceived, cGotCtrlC, cWorkerCtrlC, cOnExit})
            l.push_back(s);
        return l;
    }();
    return lines;
}

void SendAndQuit(Program& p)
{
    ExpectStartUp(p);
    p.Key(cCtrlE);
    ASSERT_TRUE(p.Expect(cSyncReceived));
    p.Key(cCtrlC);
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);
}

/* A test name for text: its runs of letters and digits, joined by "_". */
std::string NameOf(const std::string& text)
{
    std::string name;
    bool gap = false;
    for (const char c : text)
    {
        if (!std::isalnum(static_cast<unsigned char>(c)))
        {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += c;
    }
    return name;
}

struct ArgumentsRow
{
    int line;
    std::vector<std::string> args;
};

void PrintTo(const ArgumentsRow& row, std::ostream* os)
{
    *os << "arguments";
    for (const std::string& arg : row.args)
        *os << " \"" << arg << "\"";
    *os << " (row of line " << row.line << ")";
}

/* The row's arguments as a test name: "NoArguments", or each argument's
   name ("Empty" for "") joined by "_". */
std::string NameOf(const ArgumentsRow& row)
{
    std::string name;
    for (const std::string& arg : row.args)
    {
        const std::string part = NameOf(arg);
        name += (name.empty() ? "" : "_") + (part.empty() ? std::string("Empty") : part);
    }
    return name.empty() ? "NoArguments" : name;
}

class ExampleArguments : public ::testing::TestWithParam<ArgumentsRow>
{};

TEST_P(ExampleArguments, ChangeNothing)
{
    SCOPED_TRACE("row of line " + std::to_string(GetParam().line));
    Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes({}, GetParam().args));
    SendAndQuit(p);
    EXPECT_EQ(p.Lines(), SendAndQuitLines());
    ExpectInOrder(p.Errors(), ClosingRequester());
}

INSTANTIATE_TEST_SUITE_P(Rows, ExampleArguments,
                         // clang-format off
                         ::testing::Values(ArgumentsRow{__LINE__, {}},
                                           ArgumentsRow{__LINE__, {"now"}},
                                           ArgumentsRow{__LINE__, {"--help", "-c", "two words", ""}},
                                           ArgumentsRow{__LINE__, {"QOR_ExampleThread", "8192", "%s%n%x"}}),
                         // clang-format on
                         [](const auto& info) { return NameOf(info.param); });

/* Whether line reads as pattern, where a "#" in pattern stands for an
   address of at least eight hexadecimal digits (given in address). A
   pattern without "#" must equal the line. */
bool MatchesTrace(const std::string& line, const std::string& pattern, std::string* address)
{
    const size_t at = pattern.find('#');
    if (at == std::string::npos)
        return line == pattern;
    const std::string prefix = pattern.substr(0, at), suffix = pattern.substr(at + 1);
    if (line.size() < prefix.size() + suffix.size() + 8 || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    *address = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return address->find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

TEST(ExampleThroughPipes, DebugOutputTracesTheThreadAndTheHookInOrder)
{
    const std::string path = ::testing::TempDir() + "qor-example-debug-" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    {
        Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes({{"QOR_HOSTED_DEBUG", path}}));
        SendAndQuit(p);
        EXPECT_EQ(p.Lines(), SendAndQuitLines()) << "debug output never goes to standard output";
    }

    std::ifstream file(path);
    std::vector<std::string> traces;
    for (std::string line; std::getline(file, line);)
    {
        if (line.rfind("QOR_Thread::", 0) == 0 || line.rfind("QOR_Hook::", 0) == 0)
            traces.push_back(line);
    }
    std::remove(path.c_str());

    /* "#" stands for an address. */
    const std::vector<std::string> expected = {
        "QOR_Thread::ThreadEntry( [QOR_ExampleThread@#] ) - In.",
        "QOR_Hook::HookEntry( e0x# )",
        "QOR_Hook::HookEntry( ) = 0",
        "QOR_Thread::Destroy() - Enter.",
        "QOR_Thread::ThreadEntry( [QOR_ExampleThread@#] ) - Out.",
        "QOR_Thread::Destroy() - Out.",
        "QOR_Thread::~QOR_Thread() - Wait Semaphore.",
        "QOR_Thread::~QOR_Thread() - Done.",
    };
    ASSERT_EQ(traces.size(), expected.size()) << ::testing::PrintToString(traces);
    std::vector<std::string> addresses(expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(MatchesTrace(traces[i], expected[i], &addresses[i])) << traces[i];
    EXPECT_EQ(addresses[0], addresses[4]) << "the same task enters and leaves";
}

struct SignalRow
{
    int line;
    int sig;
};

void PrintTo(const SignalRow& row, std::ostream* os)
{
    *os << sigabbrev_np(row.sig);
}

class ExampleSignals : public ::testing::TestWithParam<SignalRow>
{};

TEST_P(ExampleSignals, ArriveAsCtrlC)
{
    SCOPED_TRACE("row of line " + std::to_string(GetParam().line));
    Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes());
    ExpectStartUp(p);
    ASSERT_EQ(kill(p.Pid(), GetParam().sig), 0);
    ASSERT_TRUE(p.Expect(cGotCtrlC));
    ASSERT_TRUE(p.Expect(cWorkerCtrlC));
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);
    ExpectInOrder(p.Errors(), ClosingRequester());
}

INSTANTIATE_TEST_SUITE_P(Rows, ExampleSignals,
                         // clang-format off
                         ::testing::Values(SignalRow{__LINE__, SIGINT}, SignalRow{__LINE__, SIGTERM}),
                         // clang-format on
                         [](const auto& info) { return std::string(sigabbrev_np(info.param.sig)); });

#ifdef QOR_BREAK_COMMAND
/* Runs the break command for the program and gives its exit status. */
int Break(const Program& p, const char* key)
{
    child::Launch launch;
    launch.argv = {QOR_BREAK_COMMAND, std::to_string(p.Pid()), key};
    launch.in = child::Launch::In::Inherited;
    launch.out = child::Launch::Out::Inherited;
    launch.err = child::Launch::Err::Inherited;
    launch.session = false;
    return child::Run(launch).status;
}

TEST(ExampleThroughPipes, BreakCommandFromAnotherShellDrivesTheProgram)
{
    Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes());
    ExpectStartUp(p);
    ASSERT_EQ(Break(p, "f"), 0);
    ASSERT_TRUE(p.Expect(cRebound));
    ASSERT_TRUE(p.Expect(cWorkerCtrlE));
    ASSERT_TRUE(p.Expect(cAsyncReceived));
    ASSERT_EQ(Break(p, "e"), 0);
    ASSERT_TRUE(p.Expect(cSyncReceived));
    ASSERT_EQ(Break(p, "d"), 0);
    ASSERT_TRUE(p.Expect(cGotCtrlD));
    ASSERT_EQ(Break(p, "c"), 0);
    ASSERT_TRUE(p.Expect(cGotCtrlC));
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);
}
#endif

/* Faults armed from the start of the program that make the worker's start
   fail: its own port (the first port the program makes), then each step of
   its timer. */
struct FaultRow
{
    int line;
    std::string faults;
    std::string thrower; /* the file of the throw */
    std::string message;
};

void PrintTo(const FaultRow& row, std::ostream* os)
{
    *os << row.faults;
}

class ExampleFailedStart : public ::testing::TestWithParam<FaultRow>
{};

TEST_P(ExampleFailedStart, ShowsTheWorkersErrorThenThreadCreationError)
{
    const FaultRow& row = GetParam();
    SCOPED_TRACE("row of line " + std::to_string(row.line) + ": " + row.faults);
    Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes({{"QOR_HOSTED_FAULTS", row.faults}}));
    ASSERT_TRUE(p.Expect(cBanner));
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);

    /* No start, no prompts: only the two lines. */
    EXPECT_EQ(p.Lines(), (std::vector<std::string>{cBanner, cOnExit}));

    const int line = SourceLineOf("Thread creation error!");
    ASSERT_GT(line, 0);
    std::vector<std::string> texts{cWorkerTitle};
    if (row.thrower == "examples/test")
        texts.push_back("File: examples/test @ Line: " + std::to_string(SourceLineOf(row.message)));
    else
        texts.push_back("File: " + row.thrower);
    for (const std::string& t :
         {"Exception: " + row.message + "\n", std::string("Error Code: 65536 (ERR_USER)"), cWorkerButton, cExitTitle})
        texts.push_back(t);
    for (const std::string& t : RequesterText("examples/test", line, "Thread creation error!"))
        texts.push_back(t);
    texts.push_back(cExitButton);
    ExpectInOrder(p.Errors(), texts);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExampleFailedStart,
    // clang-format off
    ::testing::Values(FaultRow{__LINE__, "PortAlloc", "examples/test", "Cannot create message port."},
                      FaultRow{__LINE__, "PortAlloc:1", "qor_timer", "Cannot allocate timer port "},
                      FaultRow{__LINE__, "IORequestAlloc", "qor_timer", "Cannot creater time request"},
                      FaultRow{__LINE__, "OpenDevice", "qor_timer", "Cannot open timer.device"},
                      FaultRow{__LINE__, "DeviceBase", "qor_timer", "No TimerBase (huh?)"},
                      FaultRow{__LINE__, "GetInterface", "qor_timer", "No Timer Interface."}),
    // clang-format on
    [](const auto& info) { return NameOf(info.param.faults); });

/* Signals that arrive together are one wake-up of main, and main acts on
   the first of CTRL-C, CTRL-E, CTRL-F, CTRL-D only: the keys are pressed
   while main waits in a synchronous send, so it takes them in one wait once
   the worker has replied. A CTRL-D with a CTRL-C only exits; a CTRL-D with
   a CTRL-E only sends again. */
struct TogetherRow
{
    int line;
    std::vector<char> keys; /* pressed during the first send */
    int sends;              /* CTRL-E handlings in all */
};

void PrintTo(const TogetherRow& row, std::ostream* os)
{
    *os << "row of line " << row.line;
}

class ExampleSignalsTogether : public ::testing::TestWithParam<TogetherRow>
{};

TEST_P(ExampleSignalsTogether, OnlyTheFirstCaseIsActedOn)
{
    const TogetherRow& row = GetParam();
    SCOPED_TRACE("row of line " + std::to_string(row.line));
    Program p(QOR_EXAMPLE_PROGRAM, ThroughPipes());
    ExpectStartUp(p);
    p.Key(cCtrlE);
    ASSERT_TRUE(p.Expect(cSyncReceived));
    for (char key : row.keys)
        p.Key(key);
    for (int send = 1; send < row.sends; ++send)
    {
        ASSERT_TRUE(p.Expect(cSyncReceived));
    }
    if (row.sends > 1)
        p.Key(cCtrlC);
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);

    const std::vector<std::string> lines = p.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cGotCtrlD), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cGotCtrlE), row.sends);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cGotCtrlC), 1);
    if (row.sends == 1)
    {
        EXPECT_EQ(lines, SendAndQuitLines());
    }
    ExpectInOrder(p.Errors(), ClosingRequester());
}

INSTANTIATE_TEST_SUITE_P(Rows, ExampleSignalsTogether,
                         // clang-format off
                         ::testing::Values(TogetherRow{__LINE__, {cCtrlD, cCtrlC}, 1},
                                           TogetherRow{__LINE__, {cCtrlC, cCtrlD}, 1},
                                           TogetherRow{__LINE__, {cCtrlD, cCtrlE}, 2}),
                         // clang-format on
                         [](const auto& info) { return "Line" + std::to_string(info.param.line); });

} // namespace
} // namespace example
