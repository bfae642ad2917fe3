// The one-CPU modes, seen from outside: the child program schedule_probe
// runs under QOR_HOSTED_SCHEDULE and QOR_HOSTED_TIME, and its output and
// exit status are checked.
#include "run_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using child::Outcome;
using child::RunProgram;

// Mode "priority" has each step print one letter, so the order in which the tasks ran can be read
// from a single string.
TEST(Scheduler, PlatformRunsTheHighestPriorityReadyTaskAndPreemptsAtOnce)
{
    // Main (0) signals "high" (5), which runs before main's next step, and
    // "low" (-5), which runs only once main waits.
    const Outcome run = RunProgram("schedule_probe", "priority", "QOR_HOSTED_SCHEDULE=platform");
    EXPECT_EQ(run.status, 0) << run.err;
    // H between a and b is the preemption: "high" ran before main's next step. L comes after both
    // b and c, so "low" stayed ready without running until main waited, and d is main going on
    // afterwards.
    EXPECT_EQ(run.out, "aHbcLd\n");
    EXPECT_EQ(run.err, "");
}

// The order passed to the child is also the output expected of it: "equal CAB" must print "CAB".
// The rows rotate the three letters, so a schedule that went by name or by some other fixed order
// would fail at least two of them.
TEST(Scheduler, PlatformRunsReadyTasksOfEqualPriorityLongestReadyFirst)
{
    struct Row
    {
        // __LINE__ is taken where the row is written, so a failure inside the loop names the row
        // at fault.
        int line;
        const char* order; /* the order in which main readies A, B, C */
        const char* env;
    };
    static const Row rows[] = {
        {__LINE__, "ABC", "QOR_HOSTED_SCHEDULE=platform"},
        {__LINE__, "CAB", "QOR_HOSTED_SCHEDULE=platform"},
        {__LINE__, "BCA", "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual"},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProgram("schedule_probe", std::string("equal ") + row.order, row.env);
        EXPECT_EQ(run.status, 0) << "line " << row.line << ": " << run.err;
        EXPECT_EQ(run.out, std::string(row.order) + "\n") << "line " << row.line;
    }
}

// Runs schedule_probe in mode under platform, with virtual time (where a
// quantum is counted in calls) and with real time (by the host's clock),
// and expects it to print printed.
void ExpectUnderPlatform(const char* mode, const std::string& printed)
{
    for (const char* env : {"QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual", "QOR_HOSTED_SCHEDULE=platform"})
    {
        const Outcome run = RunProgram("schedule_probe", mode, env);
        EXPECT_EQ(run.status, 0) << env << ": " << run.err;
        EXPECT_EQ(run.out, printed) << env;
    }
}

// A task that never waits gives the CPU to a ready task of its priority
// when its quantum ends: by time on the host's clock, by calls under
// virtual time, where the host's clock says nothing.
TEST(Scheduler, PlatformSharesTheCpuAmongEqualPrioritiesByQuantum)
{
    ExpectUnderPlatform("share", "shared\n");
}

// The end of a quantum hands the CPU only to a ready task of the same
// priority: one of a lower priority waits until main waits.
TEST(Scheduler, PlatformGivesNoCpuToALowerPriorityWhenAQuantumEnds)
{
    ExpectUnderPlatform("lower", "lower waited\n");
}

TEST(Scheduler, EveryOneCpuModeRunsTheTasksToTheirEnd)
{
    // 0xffffffffffffffff is the largest 64-bit number, so the top of the range is covered, and in
    // hexadecimal. The last entry sets only the time and names no schedule.
    for (const char* env : {"QOR_HOSTED_SCHEDULE=random:1", "QOR_HOSTED_SCHEDULE=random:2",
                            "QOR_HOSTED_SCHEDULE=random:0xffffffffffffffff", "QOR_HOSTED_TIME=virtual"})
    {
        const Outcome run = RunProgram("schedule_probe", "priority", env);
        EXPECT_EQ(run.status, 0) << env << ": " << run.err;
        // Six letters and the newline. A random schedule may order the letters differently from
        // "aHbcLd", so only the length is compared.
        EXPECT_EQ(run.out.size(), 7u) << env << ": " << run.out;
        // With its number given, a random schedule has nothing to announce, unlike plain "random".
        EXPECT_EQ(run.err, "") << env;
    }
}

// A task that waits in host code, or computes there, is set aside so that
// others run (a task that only gets no host CPU is not: the watchdog
// asks its thread's state and CPU time, not the wall time alone).
TEST(Scheduler, ATaskWaitingOrComputingInHostCodeIsSetAsideSoThatOthersRun)
{
    struct Row
    {
        int line;
        const char* mode;
        const char* printed;
    };
    static const Row rows[] = {
        {__LINE__, "set-aside", "ran during the host wait\n"},
        {__LINE__, "set-aside-computing", "ran while main computed\n"},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProgram("schedule_probe", row.mode, "QOR_HOSTED_SCHEDULE=platform");
        EXPECT_EQ(run.status, 0) << "line " << row.line << ": " << run.err;
        EXPECT_EQ(run.out, row.printed) << "line " << row.line;
    }
}

TEST(Scheduler, RandomAlonePicksANumberAndSaysIt)
{
    const Outcome run = RunProgram("schedule_probe", "exit 0", "QOR_HOSTED_SCHEDULE=random");
    EXPECT_EQ(run.status, 0);
    const std::string said = "hosted: QOR_HOSTED_SCHEDULE=random:";
    // This has to be an ASSERT: substr below throws when the text is shorter than the prefix.
    ASSERT_EQ(run.err.compare(0, said.size(), said), 0) << run.err;
    const std::string number = run.err.substr(said.size());
    // More than one character means at least one digit besides the newline.
    EXPECT_GT(number.size(), 1u) << run.err;
    EXPECT_EQ(number.back(), '\n');
    // The first character that is no digit must be the last one. For "42\n" that is index 2 of
    // size 3, so nothing may follow the number, not even a second line.
    EXPECT_EQ(number.find_first_not_of("0123456789"), number.size() - 1) << run.err;
}

// The line is expected only when the run fails and its schedule is one of the three named: "exit
// 0" prints none under random:77, and "exit 1" prints none under platform.
TEST(Scheduler, AFailingRunUnderRandomPctOrSystematicSaysHowToReplayIt)
{
    const std::string replay = "hosted: replay this run with ";
    struct Row
    {
        const char* args;
        const char* env;
        // The closing newline is part of the text, so the line must end right after these
        // settings; an additional setting printed behind them would fail the row.
        const char* replayed_as; /* nullptr: no line */
    };
    const Row rows[] = {
        {"exit 0", "QOR_HOSTED_SCHEDULE=random:77", nullptr},
        {"exit 1", "QOR_HOSTED_SCHEDULE=random:77", "QOR_HOSTED_SCHEDULE=random:77\n"},
        {"abort", "QOR_HOSTED_SCHEDULE=random:77", "QOR_HOSTED_SCHEDULE=random:77\n"},
        {"exit 1", "QOR_HOSTED_SCHEDULE=random:77 QOR_HOSTED_TIME=virtual",
         "QOR_HOSTED_SCHEDULE=random:77 QOR_HOSTED_TIME=virtual\n"},
        {"exit 1", "QOR_HOSTED_SCHEDULE=pct:5:2", "QOR_HOSTED_SCHEDULE=pct:5:2\n"},
        {"abort", "QOR_HOSTED_SCHEDULE=systematic:d2:0*3.1 QOR_HOSTED_TIME=virtual",
         "QOR_HOSTED_SCHEDULE=systematic:d2:0*3.1 QOR_HOSTED_TIME=virtual\n"},
        {"exit 0", "QOR_HOSTED_SCHEDULE=systematic", nullptr},
        {"exit 1", "QOR_HOSTED_SCHEDULE=platform", nullptr},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProgram("schedule_probe", row.args, row.env);
        if (row.replayed_as)
            EXPECT_NE(run.err.find(replay + row.replayed_as), std::string::npos)
                << row.args << " " << row.env << ": " << run.err;
        else
            EXPECT_EQ(run.err.find(replay), std::string::npos) << row.args << " " << row.env << ": " << run.err;
    }
}

TEST(Scheduler, AMalformedSettingEndsTheProgramWithOneLineAndStatus2)
{
    struct Row
    {
        const char* env;
        const char* says;
    };
    const Row rows[] = {
        {"QOR_HOSTED_SCHEDULE=fast", "QOR_HOSTED_SCHEDULE=\"fast\": unknown schedule"},
        {"QOR_HOSTED_SCHEDULE=random:", "QOR_HOSTED_SCHEDULE=\"random:\": N is no 64-bit number"},
        {"QOR_HOSTED_SCHEDULE=random:12x", "QOR_HOSTED_SCHEDULE=\"random:12x\": N is no 64-bit number"},
        {"QOR_HOSTED_SCHEDULE=random:18446744073709551616", "N is no 64-bit number"},
        {"QOR_HOSTED_SCHEDULE=systematic:x", "QOR_HOSTED_SCHEDULE=\"systematic:x\": K is no count"},
        {"QOR_HOSTED_SCHEDULE=systematic:1:0.x", "PATH is no list of indices"},
        {"QOR_HOSTED_SCHEDULE=systematic:1:0.", "PATH is no list of indices"},
        {"QOR_HOSTED_SCHEDULE=systematic:1:3*0", "PATH is no list of indices"},
        {"QOR_HOSTED_SCHEDULE=pct", "QOR_HOSTED_SCHEDULE=\"pct\": N is missing"},
        {"QOR_HOSTED_SCHEDULE=pct:x:2", "QOR_HOSTED_SCHEDULE=\"pct:x:2\": N is no 64-bit number"},
        {"QOR_HOSTED_SCHEDULE=pct:1", "QOR_HOSTED_SCHEDULE=\"pct:1\": D is missing"},
        {"QOR_HOSTED_SCHEDULE=pct:1:", "QOR_HOSTED_SCHEDULE=\"pct:1:\": D is missing"},
        {"QOR_HOSTED_SCHEDULE=pct:1:0", "D is no count of 1 or more"},
        {"QOR_HOSTED_SCHEDULE=pct:1:2:0", "S is no number of 1 or more"},
        {"QOR_HOSTED_SCHEDULE=pct:1:2:3:4", "QOR_HOSTED_SCHEDULE=\"pct:1:2:3:4\": more parts than N, D and S"},
        // A depth beyond what a run can use is refused before anything is made.
        {"QOR_HOSTED_SCHEDULE=pct:1:4294967295", "QOR_HOSTED_SCHEDULE=\"pct:1:4294967295\": D is more than a run "
                                                 "can use: D is at most 65536"},
        {"QOR_HOSTED_SCHEDULE=pct:1:65537:99999999999", "D is at most 65536"},
        {"QOR_HOSTED_TIME=later", "QOR_HOSTED_TIME=\"later\": unknown time"},
        {"QOR_HOSTED_SCHEDULE=host QOR_HOSTED_TIME=virtual", "virtual time needs one task at a time"},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProgram("schedule_probe", "exit 0", row.env);
        EXPECT_EQ(run.status, 2) << row.env;
        EXPECT_EQ(run.out, "") << row.env;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << row.env << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("; accepted: "), std::string::npos) << run.err;
    }
}

} // namespace
