// A program's start and end, seen from outside: a child program (probe)
// is run with settings, and its output and exit status are checked. The
// interfaces before main, main's process, the wait for NP_Child
// processes, the report of what is still held, QOR_HOSTED_STRICT,
// QOR_HOSTED_DEBUG and QOR_HOSTED_FAULTS.
#include <proto/exec.h>

#include "run_child.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using child::Outcome;
using child::RunProbe;

using support::Slurp;

TEST(Startup, InterfacesBeforeMainAndMainIsAProcessNamedAfterTheProgram)
{
    const Outcome run = RunProbe("startup");
    EXPECT_EQ(run.status, 3) << "main's result is the exit status";
    // The whole output is compared, so the line printed before main must come first and nothing
    // else may be printed. Type 13 is NT_PROCESS, the node type the next test checks in its own
    // process.
    EXPECT_EQ(run.out, "before main: interfaces, same task yes\nmain task: probe, type 13\n");
    EXPECT_EQ(run.err, "");
}

TEST(Startup, ThisProgramsMainTaskIsAProcess)
{
    // The gtest runner's main thread is this test's thread.
    Task* me = IExec->FindTask(nullptr);
    EXPECT_EQ(me->tc_Node.ln_Type, NT_PROCESS);
    // The expected name is that of this test's own executable, so renaming the test program means
    // changing this string too.
    EXPECT_STREQ(me->tc_Node.ln_Name, "hosted_startup_test");
}

TEST(Startup, TheProgramWaitsForAChildThatOutlivesMain)
{
    const Outcome run = RunProbe("child");
    EXPECT_EQ(run.status, 0);
    // The order of the two lines is the proof: the child's line comes after main has returned, so
    // a program that ended with main would lose it.
    EXPECT_EQ(run.out, "main returned\nchild ended\n");
}

TEST(Startup, WhatIsStillHeldIsReportedAtExitAndStrictFailsTheProgram)
{
    struct Row
    {
        int line;
        const char* mode;
        const char* env;
        int status;
    };
    // The same leak is ended two ways, and strict turns status 0 into 1 for both. An explicit 0
    // behaves like the setting left out.
    const Row rows[] = {
        {__LINE__, "leak", "", 0},
        {__LINE__, "leak", "QOR_HOSTED_STRICT=1", 1},
        {__LINE__, "leak-exit", "", 0},
        {__LINE__, "leak-exit", "QOR_HOSTED_STRICT=1", 1},
        {__LINE__, "leak", "QOR_HOSTED_STRICT=0", 0},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProbe(row.mode, row.env);
        EXPECT_EQ(run.status, row.status) << "row of line " << row.line;
        // One expected text serves all the rows, because strict changes the exit status and not
        // the report.
        EXPECT_EQ(run.err, "hosted: still held at exit, by task:\n"
                           "hosted:   task \"probe\": 2 signal bits, 1 message port, 1 formatted string\n")
            << "row of line " << row.line;
    }
    // Nothing held: no report, and strict changes nothing.
    const Outcome clean = RunProbe("startup", "QOR_HOSTED_STRICT=1");
    // Status 3 is the probe's own result. A strict failure would have replaced it with 1.
    EXPECT_EQ(clean.status, 3);
    EXPECT_EQ(clean.err, "");
}

// A port held at exit says how many messages it still holds, the ports of
// one task together: a reader looks for those messages next.
TEST(Startup, TheReportCountsTheMessagesStillQueuedAtTheHeldPorts)
{
    struct Row
    {
        int line;
        const char* queued; /* the messages at each of main's ports */
        const char* held; /* main's line of the report */
    };
    // One number per port, and the report adds them up: "3 0 4" makes three ports and 3 + 0 + 4 =
    // 7 messages. The other rows pin the singular "1 message" and the missing parenthesis when
    // nothing is queued.
    const Row rows[] = {
        {__LINE__, "7", "1 signal bit, 1 message port (7 messages still queued)"},
        {__LINE__, "1", "1 signal bit, 1 message port (1 message still queued)"},
        {__LINE__, "3 0 4", "3 signal bits, 3 message ports (7 messages still queued)"},
        {__LINE__, "0", "1 signal bit, 1 message port"},
    };
    for (const Row& row : rows)
    {
        const Outcome run = RunProbe(std::string("leak-queued ") + row.queued, "QOR_HOSTED_STRICT=1");
        // Strict fails the row with no queued message as well, since the port and its signal bit
        // are still held.
        EXPECT_EQ(run.status, 1) << "row of line " << row.line;
        EXPECT_EQ(run.err, std::string("hosted: still held at exit, by task:\n"
                                       "hosted:   task \"probe\": ") +
                               row.held + "\n")
            << "row of line " << row.line;
    }
}

TEST(Startup, DebugOutputGoesWhereTheSettingSays)
{
    const Outcome off = RunProbe("debug");
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out + off.err, "");
    EXPECT_EQ(RunProbe("debug", "QOR_HOSTED_DEBUG=off").err, "");

    const Outcome to_stderr = RunProbe("debug", "QOR_HOSTED_DEBUG=stderr");
    EXPECT_EQ(to_stderr.out, "") << "debug output never goes to standard output";
    // Four tasks write 200 lines each, which makes 800.
    EXPECT_EQ(std::count(to_stderr.err.begin(), to_stderr.err.end(), '\n'), 800);

    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char path[] = "/tmp/qor-debug-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The file gets a line before the child runs, so that a child that truncated it would be
    // noticed below.
    ASSERT_EQ(write(fd, "earlier\n", 8), 8);
    close(fd);
    const Outcome to_file = RunProbe("debug", std::string("QOR_HOSTED_DEBUG=") + path);
    EXPECT_EQ(to_file.out + to_file.err, "");
    std::istringstream lines(Slurp(path));
    // Removed as soon as it is read, since a failing ASSERT below returns from the test at once.
    unlink(path);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "earlier") << "the file is appended to";
    std::map<std::string, int> per_task;
    int count = 0;
    while (std::getline(lines, line))
    {
        ++count;
        // Each line arrived whole: name, number, the full tail.
        const auto at = line.find(" line ");
        ASSERT_NE(at, std::string::npos) << line;
        // The tail starts 9 characters after the match: 6 for " line " and 3 for the number. With
        // the name "probe" the match is at 5 and the tail at 14.
        EXPECT_EQ(line.substr(at + 9), " ........................................") << line;
        ++per_task[line.substr(0, at)];
    }
    EXPECT_EQ(count, 800);
    // Comparing the whole map also catches a garbled task name, which would appear as an extra key
    // even when the total is still 800.
    EXPECT_EQ(per_task, (std::map<std::string, int>{
                            {"debug one", 200}, {"debug two", 200}, {"debug three", 200}, {"probe", 200}}));
}

TEST(Startup, FaultsFromTheSetting)
{
    struct Row
    {
        int line;
        const char* setting;
        const char* out;
        int status;
    };
    // The number after the colon counts calls from 0, and a name alone means call 0: "PortAlloc:2"
    // fails the third port. Spaces, empty items and letter case make no difference. 4294967295 is
    // the largest 32-bit value, accepted though the probe makes just three ports, and the second
    // item for the same name still takes effect.
    const Row rows[] = {
        {__LINE__, "PortAlloc", "port 0: failed\nport 1: made\nport 2: made\nformat: made\n", 0},
        {__LINE__, "PortAlloc:2,Format", "port 0: made\nport 1: made\nport 2: failed\nformat: failed\n", 0},
        {__LINE__, " Format , PortAlloc:1 ", "port 0: made\nport 1: failed\nport 2: made\nformat: failed\n", 0},
        {__LINE__, "", "port 0: made\nport 1: made\nport 2: made\nformat: made\n", 0},
        {__LINE__, ",,PortAlloc : 0,,", "port 0: failed\nport 1: made\nport 2: made\nformat: made\n", 0},
        {__LINE__, "PortAlloc:4294967295,PortAlloc:1", "port 0: made\nport 1: failed\nport 2: made\nformat: made\n", 0},
        {__LINE__, "portalloc", "port 0: failed\nport 1: made\nport 2: made\nformat: made\n", 0},
    };
    for (const Row& row : rows)
    {
        // The single quotes keep a setting that contains spaces, such as " Format , PortAlloc:1 ",
        // together as one word.
        const Outcome run = RunProbe("faults", std::string("'QOR_HOSTED_FAULTS=") + row.setting + "'");
        EXPECT_EQ(run.status, row.status) << "row of line " << row.line;
        EXPECT_EQ(run.out, row.out) << "row of line " << row.line;
    }
    // An unknown name, a number that is not one, and a colon with no number after it each end the
    // program with status 2 and a message naming the setting, instead of being ignored.
    for (const char* bad : {"Nonsense", "PortAlloc:x", "PortAlloc:"})
    {
        const Outcome run = RunProbe("faults", std::string("'QOR_HOSTED_FAULTS=") + bad + "'");
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("QOR_HOSTED_FAULTS"), std::string::npos) << bad << ": " << run.err;
    }
}

} // namespace
