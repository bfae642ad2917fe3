// Virtual time (QOR_HOSTED_TIME=virtual) under the one-CPU schedules: a
// program's timer.device waits take no real time, and its system time
// moves by exactly what it waited, sequential waits and overlapping ones,
// of one task and of two. The child program is programs/timed_waits.cpp.
#include "child_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

const std::string kProgramDir = QOR_TEST_PROGRAM_DIR;

child::Outcome RunTimedWaits(const std::string& schedule)
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/timed_waits"};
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
        const child::Outcome run = RunTimedWaits(schedule);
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

} // namespace
