// A test asks for the trace of a child's run: Options::trace_file of
// <hosted/schedule.h> makes the child of RunUnder write it, and a failing
// child under random writes it too.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <dos/dos.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using support::Slurp;

// Two tasks: main signals itself through a process of its own.
void SignalledByAProcess()
{
    // Static because the entry lambda has to convert to a plain function pointer and so cannot
    // capture. The assignment stands apart from the declaration because a static initializer would
    // run once only and keep the first caller's task.
    static Task* main_task;
    main_task = IExec->FindTask(nullptr);
    // A failed creation returns from this function here, before the Wait that nobody would then
    // end.
    ASSERT_NE(IDOS->CreateNewProcTags(
                  NP_Name, "signaller", NP_Entry, +[] { IExec->Signal(main_task, SIGBREAKF_CTRL_F); }, NP_Child, TRUE,
                  TAG_DONE),
              nullptr);
    // The order of the two tasks does not matter: a signal sent before this call stays pending and
    // ends the wait at once.
    IExec->Wait(SIGBREAKF_CTRL_F);
}

TEST(TraceOfARun, TheChildOfRunUnderWritesTheTraceAskedFor)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::Options options;
    options.trace_file = testing::TempDir() + "run_under_trace_" + std::to_string(getpid()) + ".json";
    // Removes a leftover of an earlier process with the same number, which could otherwise satisfy
    // the searches.
    unlink(options.trace_file.c_str());
    const hosted::RunResult run =
        hosted::testing::RunTestUnder({hosted::Mode::Random, 11, true}, SignalledByAProcess, options);
    EXPECT_TRUE(run.passed) << run.output;
    const std::string trace = Slurp(options.trace_file);
    EXPECT_NE(trace.find("\"schedule\":\"random\",\"number\":11,\"time\":\"virtual\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"args\":{\"name\":\"signaller\"}"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"cat\":\"signal\",\"name\":\"Signal\""), std::string::npos) << trace;
}

TEST(TraceOfARun, AFailingChildUnderRandomWritesItsTraceToo)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::Options options;
    options.trace_file = testing::TempDir() + "run_under_failing_" + std::to_string(getpid()) + ".json";
    unlink(options.trace_file.c_str());
    // The added failure comes after the exchange has finished, so the child runs the whole
    // scenario and still counts as failed. It shows here only as run.passed being false.
    const hosted::RunResult run = hosted::testing::RunTestUnder(
        {hosted::Mode::Random, 12, true},
        [] {
            SignalledByAProcess();
            ADD_FAILURE() << "failing on purpose";
        },
        options);
    EXPECT_FALSE(run.passed);
    EXPECT_NE(Slurp(options.trace_file).find("\"number\":12,"), std::string::npos);
}

} // namespace
