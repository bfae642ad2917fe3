/* The example program at a terminal of its own, driven by its keys as a
   user drives it: each key is sent once the line it answers has shown.
   Also the signals a user or a shell sends it there: those that end it,
   a stop and its continuation, and a storm of SIGINT and SIGTERM. */

#include "program.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>

namespace example {
namespace {

using namespace std::chrono_literals;

Launch AtTerminal(std::vector<std::pair<std::string, std::string>> env = {})
{
    Launch launch;
    launch.terminal = true;
    launch.env = std::move(env);
    return launch;
}

/* The banner, the worker's entry line, then the four prompts. */
void ExpectStartUp(Program& p)
{
    ASSERT_TRUE(p.Expect(cBanner));
    ASSERT_TRUE(p.Expect(cOnEntry));
    for (const std::string& prompt : cPrompts)
        ASSERT_TRUE(p.Expect(prompt));
}

/* Whether a send's message is sure to wake the worker on its own. After an
   earlier message the worker may still be in its pass over the port when
   the next one arrives, and then takes it in that pass, under that pass's
   "message signal" line (the worker drains its port until it is empty). */
enum class Wakeup
{
    Own,
    MaySharePass
};

void ExpectSend(Program& p, const std::string& received, Wakeup wakeup)
{
    ASSERT_TRUE(p.Expect(cGotCtrlE));
    ASSERT_TRUE(p.Expect(cHookCalled));
    if (wakeup == Wakeup::Own)
    {
        ASSERT_TRUE(p.Expect(cMessageSignal));
    }
    ASSERT_TRUE(p.Expect(received));
}

bool SameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void ExpectModesRestored(const Program& p)
{
    const termios before = p.ModesBefore();
    const termios after = p.Modes();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

/* Waits until the terminal's modes equal modes, sending the program
   signal sig (if not 0) before each look; false after cLimit. */
bool ModesBecome(const Program& p, const termios& modes, int sig = 0)
{
    const auto deadline = Clock::now() + cLimit;
    while ((sig != 0 && kill(p.Pid(), sig) != 0) || !SameModes(p.Modes(), modes))
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

/* The wait status of a program that has ended by a signal, read from
   /proc without reaping it (Program takes only a normal exit as an end):
   the last field of its stat line, once it is a zombie. Nothing when it
   has not ended within cLimit. Call no member of the program's Program
   meanwhile: they reap it. */
std::optional<int> StatusOfEnded(pid_t pid)
{
    const auto deadline = Clock::now() + cLimit;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    while (Clock::now() < deadline)
    {
        std::ifstream file(path);
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t name_end = stat.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'Z')
        {
            const size_t last = stat.find_last_of(' ', stat.find_last_not_of(" \n"));
            return std::stoi(stat.substr(last + 1));
        }
        std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the program did not end";
    return std::nullopt;
}

/* CTRL-C, the closing requester answered with Enter, the worker's last
   lines, exit status 0 with nothing held. */
void Quit(Program& p)
{
    p.Key(cCtrlC);
    ASSERT_TRUE(p.Expect(cGotCtrlC));
    ASSERT_TRUE(p.ExpectText(cExitButton));
    p.Key(cEnter);
    ASSERT_TRUE(p.Expect(cWorkerCtrlC));
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);
    ExpectModesRestored(p);
}

TEST(ExampleAtTerminal, StartUpShowsBannerWorkerEntryThenPrompts)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);
    EXPECT_EQ(p.Lines().size(), 2 + cPrompts.size()) << "nothing else before the first key";
    Quit(p);
}

TEST(ExampleAtTerminal, CtrlESendsSynchronouslyAndHoldsMainForTheWorkersDelay)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);

    const auto pressed = Clock::now();
    p.Key(cCtrlE);
    ExpectSend(p, cSyncReceived, Wakeup::Own);

    /* main waits in the send until the worker replies, 2000 ms after it
       took the message: only then does it take this key. */
    p.Key(cCtrlD);
    const auto answered = p.Expect(cGotCtrlD);
    ASSERT_TRUE(answered);
    EXPECT_GE(*answered - pressed, 2000ms);
    EXPECT_LT(*answered - pressed, 2000ms + cLimit);
    Quit(p);
}

TEST(ExampleAtTerminal, CtrlFReboundsAsAnAsynchronousMessageAndTheNextCtrlEIsSynchronous)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);

    p.Key(cCtrlF);
    ASSERT_TRUE(p.Expect(cRebound));
    ASSERT_TRUE(p.Expect(cWorkerCtrlE));
    ExpectSend(p, cAsyncReceived, Wakeup::Own);

    /* An asynchronous send does not hold main: it takes the next key at
       once, where a held main would answer 2000 ms after the worker took
       the message. */
    const auto pressed = Clock::now();
    p.Key(cCtrlD);
    const auto answered = p.Expect(cGotCtrlD);
    ASSERT_TRUE(answered);
    EXPECT_LT(*answered - pressed, 1500ms);

    p.Key(cCtrlE);
    ExpectSend(p, cSyncReceived, Wakeup::MaySharePass);
    Quit(p);
}

TEST(ExampleAtTerminal, IdleWorkerSendsCtrlDEveryFiveSeconds)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);

    const auto first = p.Expect(cGotCtrlD);
    ASSERT_TRUE(first);
    const auto second = p.Expect(cGotCtrlD);
    ASSERT_TRUE(second);
    /* The worker began waiting after the program started, and began its
       second wait after sending the first CTRL-D. */
    EXPECT_GE(*first - p.Started(), 5000ms);
    EXPECT_GE(*second - p.Started(), 10000ms);
    /* Less than 5000 ms only by the moments main takes to print and the
       test to read the first line. */
    EXPECT_GE(*second - *first, 4000ms);
    EXPECT_LT(*second - *first, 5000ms + cLimit);

    /* The worker prints nothing for a timeout. */
    std::vector<std::string> expected{cBanner, cOnEntry};
    expected.insert(expected.end(), cPrompts.begin(), cPrompts.end());
    const std::vector<std::string> lines = p.Lines();
    for (size_t i = expected.size(); i < lines.size(); ++i)
        EXPECT_EQ(lines[i], cGotCtrlD) << "line " << i;
    Quit(p);
}

TEST(ExampleAtTerminal, CtrlFDuringASynchronousSendIsUsedUpByIt)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);

    const auto pressed = Clock::now();
    p.Key(cCtrlE);
    ExpectSend(p, cSyncReceived, Wakeup::Own);
    /* main waits in the send: this CTRL-F ends that wait. The worker still
       holds the message, so main goes on only after the late reply. */
    p.Key(cCtrlF);
    p.Key(cCtrlD);
    const auto answered = p.Expect(cGotCtrlD);
    ASSERT_TRUE(answered);
    EXPECT_GE(*answered - pressed, 2000ms);

    for (const std::string& line : p.Lines())
    {
        EXPECT_NE(line, cRebound);
        EXPECT_NE(line, cWorkerCtrlE);
    }

    /* The program goes on working: the next CTRL-E sends synchronously. */
    p.Key(cCtrlE);
    ExpectSend(p, cSyncReceived, Wakeup::MaySharePass);
    Quit(p);
}

TEST(ExampleAtTerminal, CtrlCShowsTheRequesterAndStopsTheWorkerAfterTheAnswer)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);

    p.Key(cCtrlC);
    ASSERT_TRUE(p.Expect(cGotCtrlC));
    ASSERT_TRUE(p.ExpectText(cExitTitle));
    const int line = SourceLineOf("Application Exiting!");
    ASSERT_GT(line, 0);
    for (const std::string& text : RequesterText("examples/test", line, "Application Exiting!"))
        EXPECT_TRUE(p.ExpectText(text));
    ASSERT_TRUE(p.ExpectText(cExitButton));

    /* main waits for the answer before it stops the worker. */
    p.Poll();
    for (const std::string& l : p.Lines())
        EXPECT_NE(l, cWorkerCtrlC);

    p.Key(cEnter);
    ASSERT_TRUE(p.Expect(cWorkerCtrlC));
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);
    ExpectModesRestored(p);
}

TEST(ExampleAtTerminal, WorkerWithoutAPortShowsItsErrorAndTheProgramEnds)
{
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal({{"QOR_HOSTED_FAULTS", "PortAlloc"}}));
    ASSERT_TRUE(p.Expect(cBanner));
    ASSERT_TRUE(p.ExpectText(cWorkerTitle));
    ASSERT_TRUE(p.ExpectText("Exception: Cannot create message port."));
    ASSERT_TRUE(p.ExpectText(cWorkerButton));
    p.Key(cEnter);

    ASSERT_TRUE(p.Expect(cOnExit));
    ASSERT_TRUE(p.ExpectText("Exception: Thread creation error!"));
    ASSERT_TRUE(p.ExpectText(cExitButton));
    p.Key(cEnter);
    EXPECT_EQ(p.Exit(), 0);

    for (const std::string& line : p.Lines())
    {
        EXPECT_NE(line, cOnEntry);
        EXPECT_NE(line, cPrompts[0]);
    }
    ExpectModesRestored(p);
}

TEST(ExampleAtTerminal, EndingSignalsLeaveTheTerminalAsItWas)
{
    /* No core file from SIGQUIT. SIGPIPE is not here: Program starts the
       example with it ignored. */
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct Row
    {
        int line;
        int sig;
        bool at_requester;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, SIGHUP, false},
        {__LINE__, SIGUSR1, false},
        {__LINE__, SIGALRM, false},
        {__LINE__, SIGQUIT, false},
        {__LINE__, SIGHUP, true}, /* the requester has modes of its own meanwhile */
    };
    for (const Row& row : rows)
    // clang-format on
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
        ExpectStartUp(p);
        if (row.at_requester)
        {
            p.Key(cCtrlC);
            ASSERT_TRUE(p.ExpectText(cExitButton));
        }
        ASSERT_EQ(kill(p.Pid(), row.sig), 0);
        const std::optional<int> status = StatusOfEnded(p.Pid());
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.sig) << "status " << *status;
        ExpectModesRestored(p);
    }
}

TEST(ExampleAtTerminal, AStopGivesTheShellItsTerminalAndContinuingTakesTheKeysAgain)
{
    /* As a shell does on Ctrl-Z, then fg. The program leads a session of
       its own, so the kernel discards the stop itself (an orphaned process
       group; qemu-user stops it all the same, maybe only after a first
       SIGCONT: hence SIGCONT until the keys are back); the terminal's modes
       on the way are what a shell would see. */
    Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
    ExpectStartUp(p);
    const termios keys = p.Modes();
    ASSERT_FALSE(keys.c_lflag & ICANON);
    ASSERT_EQ(kill(p.Pid(), SIGTSTP), 0);
    EXPECT_TRUE(ModesBecome(p, p.ModesBefore()));
    EXPECT_TRUE(ModesBecome(p, keys, SIGCONT));

    p.Key(cCtrlF);
    ASSERT_TRUE(p.Expect(cRebound));
    Quit(p);
}

/* The process number of the job that the shell of CtrlZ... reports
   stopped: the first line after the prompts that is a number. Nothing
   when none comes within cLimit. */
std::optional<pid_t> StoppedJob(Program& p)
{
    const auto deadline = Clock::now() + cLimit;
    do
    {
        p.Poll();
        const std::vector<std::string> lines = p.Lines();
        for (size_t i = 2 + cPrompts.size(); i < lines.size(); ++i)
            if (!lines[i].empty() && lines[i].find_first_not_of("0123456789") == std::string::npos)
                return static_cast<pid_t>(std::stol(lines[i]));
        std::this_thread::sleep_for(2ms);
    } while (Clock::now() < deadline);
    ADD_FAILURE() << "no stopped job was reported";
    return std::nullopt;
}

/* The state letter of /proc/PID/stat ('T': stopped), or 0. */
char ProcessState(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : 0;
}

TEST(ExampleAtTerminal, CtrlZStopsTheJobWithTheModesRestoredAndFgTakesTheKeysAgain)
{
    /* The program runs as a job of a shell with job control (dash, set -m)
       in the terminal's session, so that its stop is not discarded as an
       orphaned group's. Once the job has stopped the shell prints its
       process group (the program's number) and reads a line; after it
       the shell's fg continues the job in the foreground. */
    Launch launch = AtTerminal();
    launch.args = {"-c", "set -m; \"$0\"; jobs -p; read line; fg", QOR_EXAMPLE_PROGRAM};
    Program p("/bin/sh", launch);
    ExpectStartUp(p);
    const termios keys = p.Modes();
    ASSERT_FALSE(keys.c_lflag & ISIG) << "key mode: Ctrl-Z is a byte to the console";

    p.Key(cCtrlZ);
    const std::optional<pid_t> job = StoppedJob(p);
    ASSERT_TRUE(job);
    EXPECT_NE(*job, p.Pid());
    EXPECT_EQ(ProcessState(*job), 'T');
    ExpectModesRestored(p); /* what the shell and the user get back */

    p.Key('\n'); /* the shell's read line, then fg */
    EXPECT_TRUE(ModesBecome(p, keys));
    p.Key(cCtrlF);
    ASSERT_TRUE(p.Expect(cRebound));
    EXPECT_NE(ProcessState(*job), 'T');
    Quit(p); /* fg's status, the program's, is the shell's */
}

TEST(ExampleAtTerminal, AStormOfSigintAndSigtermEndsThroughTheRequesterWithStatusZero)
{
    /* The first SIGINT is the user's CTRL-C; the rest keep coming while the
       requester waits, while the worker stops, and up to the exit. */
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        Program p(QOR_EXAMPLE_PROGRAM, AtTerminal());
        ExpectStartUp(p);
        bool answered = false;
        const auto deadline = Clock::now() + cLimit;
        /* Poll reaps the program once it has ended; then kill fails. */
        while (Clock::now() < deadline && kill(p.Pid(), SIGINT) == 0)
        {
            kill(p.Pid(), SIGTERM);
            p.Poll();
            if (!answered && p.Transcript().find(cExitButton) != std::string::npos)
            {
                p.Key(cEnter);
                answered = true;
            }
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(answered);
        EXPECT_EQ(p.Exit(), 0);
        ASSERT_TRUE(p.Expect(cGotCtrlC));
        ASSERT_TRUE(p.Expect(cWorkerCtrlC));
        ASSERT_TRUE(p.Expect(cOnExit));
        ExpectModesRestored(p);
    }
}

} // namespace
} // namespace example
