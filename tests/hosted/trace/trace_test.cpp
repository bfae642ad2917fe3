// The trace of a run (QOR_HOSTED_TRACE) of the child program trace_probe
// (programs/trace_probe.cpp) and of deadlock: a valid trace under every
// schedule, a lane that fills up drops and counts, a malformed count of
// events is refused, and a misuse stop, the deadlock report and a failing
// random run write the trace on their way out.
#include "trace_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using namespace trace_checks;

// One run of the child for the test below. line is the row's own __LINE__, which SCOPED_TRACE
// prints, so a failure names the row it came from.
struct ScheduleRow
{
    int line;
    const char* env;
    bool ready; /* one task at a time: "ready" spans */
};

// Runs the same program once per row and looks for the same pieces in each trace: a lane name for
// the main task and for the echo, then one event each of starting, sending and replying.
TEST(Trace, EveryScheduleWritesAValidTraceWithALanePerTask)
{
    // env may hold several settings separated by spaces, as the last row does; the trace setting
    // is appended in the same way.
    const ScheduleRow rows[] = {
        {__LINE__, "QOR_HOSTED_SCHEDULE=host", false},
        {__LINE__, "QOR_HOSTED_SCHEDULE=platform", true},
        {__LINE__, "QOR_HOSTED_SCHEDULE=random:7", true},
        {__LINE__, "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual", true},
    };
    const std::string folder = Folder("schedules");
    for (const ScheduleRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line << ": " << row.env);
        const std::string path = folder + "/run.json";
        // All rows write to one path. Without this, a run that wrote nothing would be judged by
        // the trace of the row before it. On the first row there may be nothing to remove, so the
        // result is ignored.
        unlink(path.c_str());
        const child::Outcome run =
            child::RunProgram("trace_probe", "pingpong 40", std::string(row.env) + " QOR_HOSTED_TRACE=" + path);
        // An ASSERT leaves the whole test, so the rows after a failing one do not run.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Problems(path), "");
        const std::string trace = Slurp(path);
        EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"trace_probe\"}")) << trace.substr(0, 2000);
        EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"echo\"}")) << trace.substr(0, 2000);
        EXPECT_TRUE(Has(trace, "\"cat\":\"start\",\"name\":\"CreateNewProcTags\""));
        EXPECT_TRUE(Has(trace, "\"cat\":\"message\",\"name\":\"PutMsg\""));
        EXPECT_TRUE(Has(trace, "\"cat\":\"reply\",\"name\":\"ReplyMsg\""));
        // One task at a time, main waits for each reply, named by its port;
        // in parallel the echo may reply before main's wait begins, each
        // of the 40 times (the waiter's spin takes it).
        if (row.ready)
        {
            EXPECT_TRUE(Has(trace, "\"ports\":[\"main's reply\"]"));
        }
        // Checked in both directions: under host the trace must hold no "ready" span at all.
        EXPECT_EQ(Has(trace, "\"name\":\"ready\""), row.ready);
        EXPECT_TRUE(Has(trace, "\"dropped\":0,"));
    }
}

TEST(Trace, TheSemaphoreWaitNamesItsHolder)
{
    const std::string path = Folder("semaphore") + "/run.json";
    const child::Outcome run =
        child::RunProgram("trace_probe", "pingpong 2", "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TRACE=" + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        Has(Slurp(path), "\"call\":\"ObtainSemaphore\",\"semaphore\":\"semaphore 1\",\"holder\":\"trace_probe\""))
        << Slurp(path);
}

TEST(Trace, AFullLaneDropsWhatComesLaterAndCountsIt)
{
    const std::string path = Folder("full") + "/run.json";
    // Room for 16 events against 40 exchanges, so the lanes cannot hold the run. The child must
    // still end with 0 and leave a valid trace.
    const child::Outcome run =
        child::RunProgram("trace_probe", "pingpong 40",
                          "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TRACE_EVENTS=16 QOR_HOSTED_TRACE=" + path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Problems(path), "");
    const std::string trace = Slurp(path);
    // The closing brace ends the number, so 160 would not match.
    EXPECT_TRUE(Has(trace, "\"buffer\":16}")) << trace.substr(0, 300);
    EXPECT_FALSE(Has(trace, "\"dropped\":0,")) << trace.substr(0, 300);
}

struct MalformedRow
{
    int line;
    const char* value;
};

TEST(Trace, AMalformedCountOfEventsIsRefused)
{
    // "12k" begins with a valid number, so a parser that stops at the first letter would let it
    // through. 16777217 is 2 to the 24th plus 1; the largest count that is accepted is not tried
    // here.
    const MalformedRow rows[] = {
        {__LINE__, "0"}, {__LINE__, "x"}, {__LINE__, "-3"}, {__LINE__, "16777217"}, {__LINE__, "12k"},
    };
    for (const MalformedRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line << ": " << row.value);
        // A trace is asked for, so the count matters, while /dev/null leaves nothing behind.
        const child::Outcome run =
            child::RunProgram("trace_probe", "pingpong 1",
                              std::string("QOR_HOSTED_TRACE=/dev/null QOR_HOSTED_TRACE_EVENTS=") + row.value);
        // The statuses expected here keep the endings apart: 1 for the failing run, 2 for a
        // refused setting, 3 for the deadlock, 4 for the exit from another task.
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Has(run.err, "QOR_HOSTED_TRACE_EVENTS=\"" + std::string(row.value) + "\"")) << run.err;
    }
}

TEST(Trace, AMisuseStopWritesTheTraceWithItsLineAndNoAddress)
{
    const std::string path = Folder("misuse") + "/run.json";
    const child::Outcome run = child::RunProgram("trace_probe", "misuse", "QOR_HOSTED_TRACE=" + path);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(Problems(path), "");
    EXPECT_TRUE(Has(Slurp(path), "\"name\":\"misuse\"")) << Slurp(path);
    // The task's name stands in quotes inside a JSON string, so the file holds a backslash before
    // each. The text goes straight from FreeSignal to "in task", which leaves no place for an
    // address.
    EXPECT_TRUE(Has(Slurp(path), "\"line\":\"FreeSignal in task \\\"trace_probe\\\": signal 20 is not allocated"))
        << Slurp(path);
}

TEST(Trace, AnExitFromAnotherTaskWritesTheTrace)
{
    const std::string path = Folder("exit") + "/run.json";
    const child::Outcome run = child::RunProgram("trace_probe", "exit", "QOR_HOSTED_TRACE=" + path);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(Problems(path), "");
    EXPECT_TRUE(Has(Slurp(path), "\"args\":{\"name\":\"quitter\"}")) << Slurp(path);
}

TEST(Trace, TheDeadlockReportWritesTheTrace)
{
    const std::string path = Folder("deadlock") + "/run.json";
    const child::Outcome run = child::RunProgram(
        "deadlock", "", "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual QOR_HOSTED_TRACE=" + path);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(Problems(path), "");
    const std::string trace = Slurp(path);
    EXPECT_TRUE(Has(trace, "\"name\":\"deadlock\"")) << trace;
    EXPECT_TRUE(Has(trace, "\"call\":\"WaitPort\",\"signals\":")) << trace;
    EXPECT_TRUE(Has(trace, "\"ports\":[\"alpha's reply\"]")) << trace;
}

TEST(Trace, AFailingRandomRunWritesItsTraceBesideTheReplayLine)
{
    const std::string folder = Folder("failing");
    // Only a folder is given; the file's name comes from the schedule, random:5 becoming
    // random-5.json.
    const child::Outcome run =
        child::RunProgram("trace_probe", "fail", "QOR_HOSTED_SCHEDULE=random:5 QOR_HOSTED_TRACE_DIR=" + folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "replay this run with QOR_HOSTED_SCHEDULE=random:5")) << run.err;
    // The newline pins the end of the path.
    EXPECT_TRUE(Has(run.err, "hosted: the trace of this run is in " + folder + "/random-5.json\n")) << run.err;
    EXPECT_EQ(Problems(folder + "/random-5.json"), "");
    EXPECT_TRUE(Has(Slurp(folder + "/random-5.json"), "\"schedule\":\"random\",\"number\":5,"));
}

TEST(Trace, APassingRandomRunWritesNoTraceToTheFolder)
{
    const std::string folder = Folder("passing");
    const child::Outcome run =
        child::RunProgram("trace_probe", "pingpong 3", "QOR_HOSTED_SCHEDULE=random:5 QOR_HOSTED_TRACE_DIR=" + folder);
    EXPECT_EQ(run.status, 0) << run.err;
    // The word must not appear anywhere in the error output, so even a message that names
    // trace_probe would fail this.
    EXPECT_FALSE(Has(run.err, "trace")) << run.err;
    // F_OK asks only whether the file exists; -1 is the answer wanted.
    EXPECT_EQ(access((folder + "/random-5.json").c_str(), F_OK), -1);
}

} // namespace
