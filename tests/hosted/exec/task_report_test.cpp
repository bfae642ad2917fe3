// The report of every task that SIGQUIT writes on standard error before it
// ends the program by SIGQUIT: with and without the console, from a
// signal and from Ctrl-\ at a terminal in key mode. The child program
// (programs/task_report.cpp) hangs in each of the ways the report names.
#include "child_program.h"
#include "task_report_entries.h"
#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string kProgramDir = QOR_TEST_PROGRAM_DIR;
// Every wait of these tests is bounded by this.
constexpr auto kLimit = std::chrono::seconds(30);

using qor_test::EndsWith;
using qor_test::Entry;
using qor_test::MaskOf;

// What every report of the program must say; main_name is the program's.
void ExpectReportOfHangs(const std::string& report, const std::string& main_name)
{
    SCOPED_TRACE(report);
    // alpha and beta: each waits on its own reply port.
    for (const std::string name : {"alpha", "beta"})
        qor_test::ExpectWaitForItsReply(report, name);
    const auto obtainer = Entry(report, "obtainer");
    ASSERT_EQ(obtainer.size(), 1u);
    EXPECT_NE(obtainer[0].find("): waits in ObtainSemaphore for semaphore 0x"), std::string::npos) << obtainer[0];
    EXPECT_NE(obtainer[0].find(" \"the lock\", owned by task \"holder\" (0x"), std::string::npos) << obtainer[0];
    const auto holder = Entry(report, "holder");
    ASSERT_EQ(holder.size(), 2u);
    EXPECT_TRUE(EndsWith(holder[0], "): waits for signals 0x00002000")) << holder[0];
    EXPECT_EQ(holder[1], "    signal 13 (CTRL-D, a break)");
    const auto sleeper = Entry(report, "sleeper");
    ASSERT_EQ(sleeper.size(), 2u);
    EXPECT_NE(sleeper[1].find(" \"sleeper's timer\", the reply port of timer.device request 0x"), std::string::npos)
        << sleeper[1];
    // The request's time as sent, then how far off it is due: 1000.25 s
    // after it was sent, which is at least the second of Ready() ago (and
    // less than a few minutes on a loaded machine).
    EXPECT_NE(sleeper[1].find(" (TR_ADDREQUEST 1000.250000 s, in "), std::string::npos) << sleeper[1];
    EXPECT_TRUE(EndsWith(sleeper[1], " s), pending")) << sleeper[1];
    const double due_in = qor_test::DueIn(sleeper[1]);
    EXPECT_LE(due_in, 999.2505) << sleeper[1];
    EXPECT_GT(due_in, 1000.25 - 300) << sleeper[1];
    // main, named after the program, waits for CTRL-C.
    const auto main = Entry(report, main_name);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(MaskOf(main[0]), 0x1000ul) << main[0];
    EXPECT_EQ(main[1], "    signal 12 (CTRL-C, a break)");
}

// The program, at pipes or at a terminal of its own.
child::Launch Hanging(const std::string& program, bool terminal)
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/" + program};
    launch.terminal = terminal;
    launch.in = terminal ? child::Launch::In::Pipe : child::Launch::In::Null;
    launch.without_hosted_settings = true;
    return launch;
}

// Waits for the program's "ready", then as long again for main to get from
// its print into its Wait (the report would show it running).
bool Ready(child::Child& program)
{
    if (!program.WaitForText("ready", kLimit))
        return false;
    usleep(1000000);
    return true;
}

// Reads to the program's end and all its output; true when SIGQUIT ended
// it.
bool EndedBySigquit(child::Child& program)
{
    program.WaitFor([] { return false; }, kLimit);
    const int status = program.Wait(kLimit);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT;
}

TEST(TaskReport, SigquitReportsEveryTaskAndEndsBySigquit)
{
    // Without the console the start-up's handler reports, with it the
    // console's.
    for (const std::string name : {"task_report", "console_task_report"})
    {
#ifdef HOSTED_UNDER_TSAN
        // ThreadSanitizer runs a handler only when its thread next calls a
        // function it intercepts; a task asleep in a raw futex call never
        // does. The console steers the signal to its reader.
        if (name == "task_report")
            continue;
#endif
        child::Child program(Hanging(name, false));
        ASSERT_TRUE(Ready(program)) << name << "\n" << program.Err();
        ASSERT_TRUE(program.Signal(SIGQUIT));
        EXPECT_TRUE(EndedBySigquit(program)) << name << "\n" << program.Err();
        ExpectReportOfHangs(program.Err(), name);
    }
}

TEST(TaskReport, CtrlBackslashAtATerminalReportsAndRestoresTheModes)
{
    child::Child program(Hanging("console_task_report", true));
    ASSERT_TRUE(Ready(program)) << program.Out();
    ASSERT_FALSE(program.Modes().c_lflag & ISIG) << "key mode: Ctrl-\\ is a byte to the console";
    ASSERT_TRUE(program.Write("\x1c"));
    EXPECT_TRUE(EndedBySigquit(program)) << program.Out();
    const termios after = program.Modes(), &before = program.ModesBefore();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // The terminal turns "\n" into "\r\n".
    std::string report;
    for (char c : program.Out())
        if (c != '\r')
            report += c;
    ExpectReportOfHangs(report, "console_task_report");
}

TEST(TaskReport, CtrlBackslashThroughAPipeIsAPlainByte)
{
    child::Launch launch;
    launch.argv = {kProgramDir + "/console_keys"};
    launch.without_hosted_settings = true;
    child::Child program(launch);
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << program.Err();
    ASSERT_TRUE(program.Write("\x1c\x03"));
    EXPECT_EQ(program.Exit(kLimit), 0) << program.Err();
    EXPECT_EQ(program.Out(), "line one\nline two\nready\nCTRL-C\nbye\n");
    EXPECT_EQ(program.Err().find("Tasks of process"), std::string::npos) << program.Err();
}

} // namespace
