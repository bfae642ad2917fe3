/* The example program at a terminal of its own, driven by its keys as a
   user drives it: each key is sent once the line it answers has shown. */

#include "program.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstring>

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
enum class Wakeup { Own, MaySharePass };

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

} // namespace
} // namespace example
