// GoogleTest's own main (gtest_main) runs these: the start-up of the
// stand-in has already made main's thread a process named after the
// program, and the library works from a test.
#include <qor/qor_thread.h>
#include <qor/qor_version.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <hosted/schedule_gtest.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Once : public QOR_Thread
{
public:
    // Written by the new thread and read by the test without a lock, so it may be read only after
    // Destroy has joined the thread.
    bool ran = false;

protected:
    void Run() override { ran = true; }
};

TEST(Outside, MainThreadIsAProcessNamedAfterTheProgram)
{
    Task* me = IExec->FindTask(NULL);
    EXPECT_EQ(me->tc_Node.ln_Type, NT_PROCESS);
    // 18 is the length of the prefix, so the rest of the program's name is free to vary.
    EXPECT_EQ(std::strncmp(me->tc_Node.ln_Name, "qor_outside_gtest_", 18), 0) << me->tc_Node.ln_Name;
}

TEST(Outside, AThreadRunsAndIsJoined)
{
    Once once;
    // Stops here when no thread could be started, as the check of ran would then say nothing about
    // joining.
    ASSERT_NE(once.Create("outside once", 0, 16384), nullptr);
    once.Destroy();
    EXPECT_TRUE(once.ran);
}

TEST(Outside, AScenarioRunsUnderAnotherScheduleInAChild)
{
    if (std::getenv("QOR_EMULATOR") != nullptr)
        GTEST_SKIP() << "an emulated program cannot start itself again";
    // The checks inside run in the child process, so their outcome reaches this test only through
    // the result given to Passed.
    auto body = [] {
        Once once;
        ASSERT_NE(once.Create("scheduled once", 0, 16384), nullptr);
        once.Destroy();
        EXPECT_TRUE(once.ran);
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Random, 7, true}, body)));
}

TEST(Outside, TheVersionHeaderSpellsTheVersion)
{
    char spelled[32];
    // Builds the text from the three numbers, so a version changed in only one of the two places
    // fails the comparison.
    std::snprintf(spelled, sizeof spelled, "%d.%d.%d", QOR_VERSION_MAJOR, QOR_VERSION_MINOR, QOR_VERSION_PATCH);
    EXPECT_STREQ(spelled, QOR_VERSION_STRING);
    EXPECT_GE(QOR_VERSION, QOR_VERSION_OF(0, 1, 0));
}

} // namespace
