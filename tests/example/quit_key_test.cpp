/* The quit key pressed before the example has shown its prompts: while
   main starts its worker, and so while Create waits for the worker's start
   report. The key is never lost: the program ends through its closing
   requester with status 0, through pipes and at a terminal alike. */

#include "program.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace example {
namespace {

struct EarlyQuitRow
{
    int line;
    bool terminal;
    bool before_banner; /* the key goes out before the program has shown anything */
};

void PrintTo(const EarlyQuitRow& row, std::ostream* os)
{
    *os << "row of line " << row.line;
}

class ExampleEarlyQuit : public ::testing::TestWithParam<EarlyQuitRow>
{};

TEST_P(ExampleEarlyQuit, EndsThroughItsRequesterWithStatus0)
{
    const EarlyQuitRow& row = GetParam();
    SCOPED_TRACE("row of line " + std::to_string(row.line));
    Launch launch;
    launch.terminal = row.terminal;
    Program p(QOR_EXAMPLE_PROGRAM, launch);
    /* Through a pipe the byte waits in the pipe, as with printf '\003' |;
       at a terminal the key goes out once the console has shown it owns the
       terminal (the banner), right when main starts the worker. */
    if (!row.before_banner)
    {
        ASSERT_TRUE(p.Expect(cBanner));
    }
    p.Key(cCtrlC);
    ASSERT_TRUE(p.Expect(cGotCtrlC));
    ASSERT_TRUE(p.ExpectText(cExitButton));
    if (row.terminal)
        p.Key(cEnter);
    ASSERT_TRUE(p.Expect(cOnExit));
    EXPECT_EQ(p.Exit(), 0);

    /* main's lines and the worker's last two in their order; the worker's
       entry line comes before its CTRL-C line, but may follow main's lines
       when the key ended Create's wait. At a terminal the screen holds the
       requester's box as well. */
    if (!row.terminal)
    {
        std::vector<std::string> lines = p.Lines();
        const auto entry = std::find(lines.begin(), lines.end(), cOnEntry);
        ASSERT_NE(entry, lines.end());
        EXPECT_LT(entry - lines.begin(), std::find(lines.begin(), lines.end(), cWorkerCtrlC) - lines.begin());
        lines.erase(entry);
        std::vector<std::string> expected{cBanner};
        expected.insert(expected.end(), cPrompts.begin(), cPrompts.end());
        for (const std::string& s : {cGotCtrlC, cWorkerCtrlC, cOnExit})
            expected.push_back(s);
        EXPECT_EQ(lines, expected);
        EXPECT_NE(p.Errors().find(cExitTitle), std::string::npos);
        EXPECT_NE(p.Errors().find("Exception: Application Exiting!"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExampleEarlyQuit,
                         // clang-format off
                         ::testing::Values(EarlyQuitRow{__LINE__, false, true},
                                           EarlyQuitRow{__LINE__, false, false},
                                           EarlyQuitRow{__LINE__, true, false}),
                         // clang-format on
                         [](const auto& info) { return "Line" + std::to_string(info.param.line); });

/* A start that is refused while the quit key is on its way: whichever comes
   first, the worker's refusal never reaches main as a user's CTRL-E. When
   the refusal ended Create's wait, main reports "Thread creation error!";
   when the key did, main never learns of the refusal and quits. Both end
   through the closing requester with status 0. */
TEST(ExampleEarlyQuit, RefusedStartIsNoUsersCtrlE)
{
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        Launch launch;
        launch.env = {{"QOR_HOSTED_FAULTS", "PortAlloc"}};
        Program p(QOR_EXAMPLE_PROGRAM, launch);
        // A refusal may end the program before the key is written.
        p.TryKey(cCtrlC);
        ASSERT_TRUE(p.Expect(cBanner));
        ASSERT_TRUE(p.Expect(cOnExit));
        EXPECT_EQ(p.Exit(), 0);

        const std::vector<std::string> lines = p.Lines();
        for (const std::string& line : lines)
            EXPECT_NE(line, cGotCtrlE);
        const std::string errors = p.Errors();
        EXPECT_NE(errors.find("Exception: Cannot create message port."), std::string::npos);
        const bool refused_first = errors.find("Exception: Thread creation error!") != std::string::npos;
        const bool quit_first = errors.find("Exception: Application Exiting!") != std::string::npos;
        EXPECT_NE(refused_first, quit_first) << errors;
        if (refused_first)
        {
            EXPECT_EQ(lines, (std::vector<std::string>{cBanner, cOnExit}));
        }
        EXPECT_NE(errors.find(cExitTitle), std::string::npos);
    }
}

} // namespace
} // namespace example
