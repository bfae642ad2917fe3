// Virtual time (QOR_HOSTED_TIME=virtual) under the one-CPU schedules: a
// program's timer.device waits take no real time, and its system time
// moves by exactly what it waited, sequential waits and overlapping ones,
// of one task and of two; requests that fall due together wake their
// tasks together, and the schedule picks which runs first. The child
// programs are programs/timed_waits.cpp and programs/due_together.cpp.
#include "child_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

const std::string kProgramDir = QOR_TEST_PROGRAM_DIR;

child::Outcome RunUnder(const std::string& program, const std::string& schedule)
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/" + program};
    launch.in = child::Launch::In::Null;
    launch.without_hosted_settings = true;
    launch.env = {{"QOR_HOSTED_SCHEDULE", schedule}, {"QOR_HOSTED_TIME", "virtual"}};
    return child::Run(launch, std::chrono::seconds(60));
}

// The number after word in text, or -1.
long long After(const std::string& text, const std::string& word)
{
    const size_t at = text.find(word + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + word.size() + 1));
}

TEST(VirtualTime, TimerWaitsTakeNoRealTimeAndMoveTheSystemTimeByWhatTheyWaited)
{
    for (const char* schedule : {"platform", "random:1", "random:77"})
    {
        const child::Outcome run = RunUnder("timed_waits", schedule);
        SCOPED_TRACE(std::string(schedule) + "\n" + run.out + run.err);
        ASSERT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("sequential 1500000 1500000 1500000\n"), std::string::npos);
        EXPECT_NE(run.out.find("overlapping 1500000 2250000\n"), std::string::npos);
        EXPECT_NE(run.out.find("partner 1500000 main 700000\n"), std::string::npos);
        // 8.25 s of waits; a loaded machine takes milliseconds for them.
        const long long real_ms = After(run.out, "real");
        EXPECT_GE(real_ms, 0);
        EXPECT_LT(real_ms, 1000);
    }
}

TEST(VirtualTime, RequestsDueTogetherWakeTheirTasksTogetherAndTheHighestPriorityRunsFirst)
{
    const child::Outcome platform = RunUnder("due_together", "platform");
    EXPECT_EQ(platform.status, 0) << platform.err;
    EXPECT_EQ(platform.out, "high\nmain\nlow\ndone\n") << platform.err;
    // Any order under random, and the same order for the same number.
    for (const char* schedule : {"random:3", "random:4", "random:5"})
    {
        const child::Outcome first = RunUnder("due_together", schedule);
        const child::Outcome again = RunUnder("due_together", schedule);
        SCOPED_TRACE(std::string(schedule) + "\n" + first.out + first.err);
        EXPECT_EQ(first.status, 0);
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = first.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(first.out.substr(at, end - at));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines.back(), "done");
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"done", "high", "low", "main"}));
        EXPECT_EQ(again.out, first.out);
    }
}

} // namespace
