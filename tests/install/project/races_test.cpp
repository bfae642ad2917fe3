// The lost update, from a project outside the tree: two QOR_Threads each
// add one to a plain count three times, this file compiled with the load and store
// instrumentation of qor_instrument_memory (or the pkg-config module
// qor++-memory). ExploreAll within one preemption finds the race, the
// detector naming both places, and with the detector off the lost update;
// random finds the lost update within a few numbers; the count behind an
// Exec semaphore passes every schedule within two preemptions.
#include <qor/qor_thread.h>

#include <proto/exec.h>

#include <hosted/schedule_gtest.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each adder adds one cAdds times.
const int cAdds = 3;
int g_count = 0;
SignalSemaphore* g_lock = nullptr;

const int cAddLine = __LINE__ + 1;
void AddOne() { g_count = g_count + 1; }

template <bool locked>
class Adder : public QOR_Thread
{
protected:
    void Run() override
    {
        for (int i = 0; i < cAdds; ++i)
        {
            if (locked)
                IExec->ObtainSemaphore(g_lock);
            AddOne();
            if (locked)
                IExec->ReleaseSemaphore(g_lock);
        }
    }
};

template <bool locked>
void TwoAdders()
{
    g_count = 0;
    if (locked)
        g_lock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    {
        Adder<locked> first, second;
        ASSERT_NE(first.Create("adder 1", 0, 16384), nullptr);
        ASSERT_NE(second.Create("adder 2", 0, 16384), nullptr);
        first.Destroy();
        second.Destroy();
    }
    EXPECT_EQ(g_count, 2 * cAdds);
    if (locked)
        IExec->FreeSysObject(ASOT_SEMAPHORE, g_lock);
}

bool Emulated()
{
    return std::getenv("QOR_EMULATOR") != nullptr;
}

// The detector off for the children of one test.
struct DetectorOff
{
    DetectorOff() { setenv("QOR_HOSTED_RACES", "off", 1); }
    ~DetectorOff() { unsetenv("QOR_HOSTED_RACES"); }
};

bool LostAnUpdate(const hosted::RunResult& run)
{
    return !run.passed && run.output.find("g_count\n    Which is: ") != std::string::npos;
}

// The race is reported in the first schedule, with both places, though
// its adders run one after the other there: nothing orders the first
// one's adds before the second one's. Without the detector, the lost
// update itself is found.
TEST(OutsideRaces, ExploreAllFindsTheRaceAndTheLostUpdateWithinOnePreemption)
{
    if (Emulated())
        GTEST_SKIP() << "an emulated program cannot start itself again";
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = 1;
    const hosted::Exploration found = hosted::testing::ExploreTest(TwoAdders<false>, options);
    ASSERT_TRUE(found.first_failing) << hosted::testing::Coverage(found);
    const std::string& output = found.first_failing->output;
    const std::string place = "races_test.cpp:" + std::to_string(cAddLine);
    EXPECT_NE(output.find("hosted: data race"), std::string::npos) << output;
    EXPECT_NE(output.find("g_count"), std::string::npos) << output;
    EXPECT_NE(output.find(place), output.rfind(place)) << output;
    EXPECT_EQ(found.schedules, 1u) << hosted::testing::Coverage(found);
    std::printf("the race: schedule %llu\n", static_cast<unsigned long long>(found.schedules));
    DetectorOff off;
    const hosted::Exploration lost = hosted::testing::ExploreTest(TwoAdders<false>, options);
    ASSERT_TRUE(lost.first_failing) << hosted::testing::Coverage(lost);
    EXPECT_TRUE(LostAnUpdate(*lost.first_failing)) << hosted::testing::Report(*lost.first_failing);
    std::printf("the lost update: schedule %llu\n", static_cast<unsigned long long>(lost.schedules));
}

TEST(OutsideRaces, RandomFindsTheLostUpdateWithinAFewRuns)
{
    if (Emulated())
        GTEST_SKIP() << "an emulated program cannot start itself again";
    DetectorOff off;
    const auto failing = hosted::testing::FirstFailingRandomOfTest(TwoAdders<false>, 500);
    ASSERT_TRUE(failing);
    EXPECT_TRUE(LostAnUpdate(*failing)) << hosted::testing::Report(*failing);
    std::printf("the lost update: %s\n", failing->setting.Environment().c_str());
}

TEST(OutsideRaces, TheCountBehindASemaphorePassesEveryScheduleWithoutARace)
{
    if (Emulated())
        GTEST_SKIP() << "an emulated program cannot start itself again";
    hosted::ExploreOptions options;
    options.bounding = hosted::Bounding::Preemptions;
    options.bound = 2;
    EXPECT_TRUE(hosted::testing::AllSchedulesPass(TwoAdders<true>, options));
}

} // namespace
