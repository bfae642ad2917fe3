// Scripted break keys (QOR_HOSTED_KEYS): raised in the main task at their
// times, in order, in virtual time (exactly, and in no real time) and in
// real time; a malformed script ends the program before main with one
// line and status 2. The child program is programs/console_key_times.cpp,
// which prints each break with its time.
#include "child_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kProgramDir = QOR_TEST_PROGRAM_DIR;

child::Launch KeyTimes(const Env& env)
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/console_key_times"};
    launch.without_hosted_settings = true;
    launch.env = env;
    return launch;
}

// "NAME at MS" lines of out, as (name, ms).
std::vector<std::pair<std::string, long long>> Events(const std::string& out)
{
    std::vector<std::pair<std::string, long long>> events;
    size_t at = 0;
    while (at < out.size())
    {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        const size_t mark = line.find(" at ");
        if (mark != std::string::npos)
            events.emplace_back(line.substr(0, mark), std::stoll(line.substr(mark + 4)));
        at = end + 1;
    }
    return events;
}

// Keys due together come together, to one Wait (printed in mask order).
const std::vector<std::pair<std::string, long long>> kScripted = {
    {"CTRL-E", 1500}, {"timer", 2000}, {"CTRL-D", 4000}, {"CTRL-F", 4000}, {"CTRL-C", 9000}};

TEST(KeyScript, KeysComeAtTheirVirtualTimesInOrderAndTakeNoRealTime)
{
    for (const char* schedule : {"platform", "random:5"})
    {
        const Clock::time_point start = Clock::now();
        // Standard input stays an open pipe: with a script it is not read.
        child::Launch launch = KeyTimes({{"QOR_HOSTED_SCHEDULE", schedule},
                                         {"QOR_HOSTED_TIME", "virtual"},
                                         {"QOR_HOSTED_KEYS", "1500:e 4000:f 4000:D 9000:c"}});
        child::Child program(launch);
        const int status = program.Exit(std::chrono::seconds(30));
        const auto took = Clock::now() - start;
        SCOPED_TRACE(std::string(schedule) + "\n" + program.Out() + program.Err());
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Events(program.Out()), kScripted);
        // 9 s of script; generous for a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

TEST(KeyScript, KeysComeAtTheirRealTimesWithoutVirtualTime)
{
    const child::Outcome run =
        child::Run(KeyTimes({{"QOR_HOSTED_KEYS", "150:e 300:f 450:d 600:c"}}), std::chrono::seconds(30));
    SCOPED_TRACE(run.out + run.err);
    ASSERT_EQ(run.status, 0);
    const auto events = Events(run.out);
    ASSERT_EQ(events.size(), 4u);
    const std::pair<const char*, long long> expected[] = {
        {"CTRL-E", 150}, {"CTRL-F", 300}, {"CTRL-D", 450}, {"CTRL-C", 600}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(events[i].first, expected[i].first) << i;
        // Timed from the program's start, which comes a little before main's.
        EXPECT_GE(events[i].second, expected[i].second - 100) << i;
        EXPECT_LT(events[i].second, expected[i].second + 1000) << i;
    }
}

TEST(KeyScript, WithoutAScriptIdleVirtualTimeKeepsToRealTimeAndKeysEndItsWaits)
{
    // Keys can come from the open pipe at any moment: the 2000 ms request
    // takes its 2000 ms of real time, and a key that comes meanwhile is
    // raised at once.
    const Clock::time_point start = Clock::now();
    child::Child program(KeyTimes({{"QOR_HOSTED_SCHEDULE", "platform"}, {"QOR_HOSTED_TIME", "virtual"}}));
    usleep(300 * 1000);
    ASSERT_TRUE(program.Write("\x05"));
    ASSERT_TRUE(program.WaitForText("CTRL-E at ", std::chrono::seconds(30))) << program.Err();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1900));
    ASSERT_TRUE(program.WaitForText("timer at 2000\n", std::chrono::seconds(30))) << program.Out() << program.Err();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
    ASSERT_TRUE(program.Write("\x03"));
    EXPECT_EQ(program.Exit(std::chrono::seconds(30)), 0) << program.Err();
    const auto events = Events(program.Out());
    ASSERT_EQ(events.size(), 3u) << program.Out();
    EXPECT_EQ(events[0].first, "CTRL-E");
    EXPECT_GE(events[0].second, 50) << "the virtual clock stood still";
    EXPECT_LT(events[0].second, 2000);
}

TEST(KeyScript, AMalformedScriptEndsTheProgramWithOneLineAndStatus2)
{
    struct Row
    {
        int line;
        const char* script;
        const char* complaint;
    };
    const Row rows[] = {
        {__LINE__, "1500", "\"1500\" is no MS:KEY"},
        {__LINE__, "1500:e 4000", "\"4000\" is no MS:KEY"},
        {__LINE__, "x:e", "\"x:e\" has no milliseconds from 0 to 4294967295 before its colon"},
        {__LINE__, ":e", "\":e\" has no milliseconds"},
        {__LINE__, "-5:e", "\"-5:e\" has no milliseconds"},
        {__LINE__, "4294967296:e", "\"4294967296:e\" has no milliseconds"},
        {__LINE__, "15:g", "\"15:g\" has no key c, d, e or f after its colon"},
        {__LINE__, "15:", "\"15:\" has no key"},
        {__LINE__, "15:ce", "\"15:ce\" has no key"},
        {__LINE__, "15:e,20:f", "\"15:e,20:f\" separates its entries by \",\""},
        {__LINE__, "20:e 15:f", "\"15:f\" comes earlier than the entry before it"},
    };
    for (const Row& row : rows)
    {
        const child::Outcome run = child::Run(KeyTimes({{"QOR_HOSTED_KEYS", row.script}}), std::chrono::seconds(30));
        SCOPED_TRACE("row of line " + std::to_string(row.line) + "\n" + run.out + run.err);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "") << "main ran";
        EXPECT_EQ(run.err.rfind("hosted: QOR_HOSTED_KEYS=\"", 0), 0u);
        EXPECT_NE(run.err.find(row.complaint), std::string::npos);
        EXPECT_NE(run.err.find("; accepted: MS:KEY entries separated by spaces"), std::string::npos);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line";
    }
}

TEST(KeyScript, AnEmptyScriptHasNoKeysAndTakesNoInput)
{
    // Under virtual time nothing can wake main then: the deadlock report.
    child::Launch launch =
        KeyTimes({{"QOR_HOSTED_SCHEDULE", "platform"}, {"QOR_HOSTED_TIME", "virtual"}, {"QOR_HOSTED_KEYS", " "}});
    child::Child program(launch);
    program.Write("\x03\x05"); /* not read: the program may even have ended already */
    EXPECT_EQ(program.Exit(std::chrono::seconds(30)), 3) << program.Out() << program.Err();
    EXPECT_EQ(Events(program.Out()), (std::vector<std::pair<std::string, long long>>{{"timer", 2000}}));
}

} // namespace
