// The deadlock report of the one-CPU schedules: when no task can run and
// nothing outside them can wake one (no timer.device request pending, no
// scripted key left, no live source of breaks), the program ends with
// status 3 and a report of every task, in real and in virtual time; a
// pending timer request or an open pipe of keys keeps it from that.
// Child programs: programs/deadlock.cpp, programs/console_keys.cpp.
#include "child_program.h"
#include "task_report_entries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;
using qor_test::Entry;
using qor_test::MaskOf;

const std::string kProgramDir = QOR_TEST_PROGRAM_DIR;
constexpr auto kLimit = std::chrono::seconds(30);
// The report comes within a second of the deadlock; this allows for a
// loaded machine.
constexpr auto kReportWithin = std::chrono::seconds(3);

child::Launch Deadlocking(const std::string& time, const std::vector<std::string>& args = {})
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/deadlock"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = child::Launch::In::Null;
    launch.without_hosted_settings = true;
    launch.env = {{"QOR_HOSTED_SCHEDULE", "platform"}, {"QOR_HOSTED_TIME", time}};
    return launch;
}

void ExpectReportOfAlphaAndBeta(const std::string& err)
{
    SCOPED_TRACE(err);
    EXPECT_EQ(err.rfind("hosted: no task can run", 0), 0u);
    EXPECT_NE(err.find("\nTasks of process "), std::string::npos);
    for (const std::string name : {"alpha", "beta"})
        qor_test::ExpectWaitForItsReply(err, name);
    const auto main = Entry(err, "deadlock");
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(MaskOf(main[0]), 0x1000ul) << main[0];
}

TEST(Deadlock, TwoTasksWaitingForEachOthersReplyEndInTheReport)
{
    for (const char* time : {"real", "virtual"})
    {
        SCOPED_TRACE(time);
        child::Child program(Deadlocking(time));
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << program.Err();
        const Clock::time_point ready = Clock::now();
        const int status = program.Wait(kLimit);
        const auto took = program.EndSeen() - ready;
        program.WaitFor([] { return false; }, kLimit);
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << program.Err();
        EXPECT_EQ(WEXITSTATUS(status), 3) << program.Err();
        EXPECT_LT(took, kReportWithin) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        ExpectReportOfAlphaAndBeta(program.Err());
    }
}

TEST(Deadlock, APendingTimerRequestComesFirst)
{
    struct Row
    {
        int line;
        const char* time;
        Clock::duration at_least, below;
    };
    const Row rows[] = {
        {__LINE__, "real", std::chrono::seconds(2), std::chrono::seconds(2) + kReportWithin},
        {__LINE__, "virtual", Clock::duration::zero(), kReportWithin},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        child::Child program(Deadlocking(row.time, {"sleeper"}));
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << program.Err();
        const Clock::time_point ready = Clock::now();
        EXPECT_EQ(program.Exit(kLimit), 3) << program.Err();
        const auto took = program.EndSeen() - ready;
        EXPECT_NE(program.Out().find("ready\nslept\n"), std::string::npos) << program.Out();
        // Under virtual time the end may be seen in the same read as
        // "ready", a moment before ready was taken: no lower bound then.
        if (row.at_least > Clock::duration::zero())
        {
            EXPECT_GE(took, row.at_least);
        }
        EXPECT_LT(took, row.below);
        ExpectReportOfAlphaAndBeta(program.Err());
        const auto sleeper = Entry(program.Err(), "sleeper");
        ASSERT_EQ(sleeper.size(), 2u) << program.Err();
        EXPECT_EQ(sleeper[1], "    signal 13 (CTRL-D, a break)");
    }
}

TEST(Deadlock, AProgramWaitingForABreakFromAnOpenPipeIsNoDeadlock)
{
    for (const char* time : {"real", "virtual"})
    {
        SCOPED_TRACE(time);
        child::Launch launch;
        launch.argv = {kProgramDir + "/console_keys"};
        launch.without_hosted_settings = true;
        launch.env = {{"QOR_HOSTED_SCHEDULE", "platform"}, {"QOR_HOSTED_TIME", time}};
        child::Child program(launch);
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << program.Err();
        // Idle, with its input open: it waits, as a program at a terminal.
        EXPECT_EQ(program.Wait(std::chrono::seconds(2)), -1) << program.Err();
        ASSERT_TRUE(program.Write("\x05"));
        ASSERT_TRUE(program.WaitForText("CTRL-E\n", kLimit)) << program.Err();
        ASSERT_TRUE(program.Write("\x03"));
        EXPECT_EQ(program.Exit(kLimit), 0) << program.Err();
        EXPECT_EQ(program.Out(), "line one\nline two\nready\nCTRL-E\nCTRL-C\nbye\n");
        EXPECT_EQ(program.Err(), "");
    }
}

} // namespace
