// <hosted/schedule.h> and its GoogleTest helper: a scenario runs in a child
// of the test under the setting it is given; every way a child can fail
// counts as a failure; the lowest failing N of random is found whatever the
// number of children at once; and the replay command given for a failure
// fails the same way when a person runs it.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "child_program.h"
#include "exploration.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using hosted::Mode;
using hosted::RunResult;
using hosted::Setting;
namespace ht = hosted::testing;

TEST(Schedule, AScenarioRunsInAChildUnderItsSetting)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // One body for every call: the child of the second setting reaches the
    // first call first, and the test's code before it runs again there. So
    // the body says where it runs, and the parent checks.
    auto body = [] {
        EXPECT_TRUE(hosted::IsScenarioChild());
        printf("process %d running under %s\n", static_cast<int>(getpid()),
               hosted::CurrentSetting().Environment().c_str());
    };
    const Setting settings[] = {{Mode::Host, 0, false}, {Mode::Platform, 0, true}, {Mode::Random, 77, false}};
    for (const Setting& setting : settings)
    {
        const RunResult run = ht::RunTestUnder(setting, body);
        EXPECT_TRUE(ht::Passed(run));
        EXPECT_TRUE(run.body_ran && run.body_returned);
        EXPECT_EQ(run.setting.Environment(), setting.Environment());
        EXPECT_NE(run.output.find("running under " + setting.Environment()), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("process " + std::to_string(getpid()) + " "), std::string::npos) << run.output;
    }
}

TEST(Schedule, SettingsNameBothVariables)
{
    EXPECT_EQ((Setting{Mode::Host, 0, false}).Environment(), "QOR_HOSTED_SCHEDULE=host QOR_HOSTED_TIME=real");
    EXPECT_EQ((Setting{Mode::Platform, 0, true}).Environment(), "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual");
    EXPECT_EQ((Setting{Mode::Random, 18446744073709551615ull, false}).Environment(),
              "QOR_HOSTED_SCHEDULE=random:18446744073709551615 QOR_HOSTED_TIME=real");
}

// Each way a child can go wrong, one test instance each: a child runs the
// body of the first call it reaches, so one test holds one body.
struct Failure
{
    int line;
    const char* name;
    void (*body)();
    const char* ending; /* part of RunResult::Ending() */
    const char* output; /* part of the child's output */
    uint32_t limit_ms = 60000;
};

const Failure cFailures[] = {
    // clang-format off
    {__LINE__, "Expectation", [] { ADD_FAILURE() << "the body's own failure"; }, "exit status 1",
     "the body's own failure"},
    {__LINE__, "Abort", [] { abort(); }, "signal 6", ""},
    {__LINE__, "ExitInside", [] { _exit(0); }, "exit status 0, inside the scenario", ""},
    {__LINE__, "Status", [] { exit(7); }, "exit status 7, inside the scenario", ""},
    {__LINE__, "Signal", [] { raise(SIGKILL); }, "signal 9", ""},
    {__LINE__, "Limit", [] { pause(); }, "killed at the end of its limit", "", 1000},
    {__LINE__, "Nested", [] { hosted::RunUnder({}, [] { return true; }); }, "inside the scenario",
     "scenarios do not nest"},
    {__LINE__, "Stderr", [] { fprintf(stderr, "said on standard error\n"); ADD_FAILURE(); }, "exit status 1",
     "said on standard error"},
    // clang-format on
};

void PrintTo(const Failure& row, std::ostream* os)
{
    *os << row.name << " (line " << row.line << ")";
}

class ScheduleFailure : public ::testing::TestWithParam<Failure>
{};

TEST_P(ScheduleFailure, FailsTheRunAndKeepsTheOutput)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const Failure& row = GetParam();
    hosted::Options options;
    options.limit_ms = row.limit_ms;
    const RunResult run = ht::RunTestUnder({Mode::Random, 5, false}, row.body, options);
    EXPECT_FALSE(run.passed) << "line " << row.line;
    EXPECT_TRUE(run.body_ran) << "line " << row.line;
    EXPECT_NE(run.Ending().find(row.ending), std::string::npos) << "line " << row.line << ": " << run.Ending();
    EXPECT_NE(run.output.find(row.output), std::string::npos) << "line " << row.line << ": " << run.output;
    EXPECT_NE(ht::Report(run).find(run.ReplayCommand()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, ScheduleFailure, ::testing::ValuesIn(cFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST(Schedule, AChildThatNeverReachesTheCallFails)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    hosted::Options options;
    options.arguments = {"--gtest_filter=No.SuchTest"};
    const RunResult run = hosted::RunUnder(
        {}, [] { return true; }, options);
    EXPECT_FALSE(run.passed);
    EXPECT_FALSE(run.body_ran);
    EXPECT_EQ(run.Ending(), "exit status 0, without running the scenario");
}

TEST(Schedule, TheLowestFailingNumberIsFoundWhateverTheChildrenAtOnce)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // random:9, 12 and 13 fail, seen from inside the child.
    auto body = [] {
        const uint64_t number = hosted::CurrentSetting().number;
        EXPECT_TRUE(number != 9 && number != 12 && number != 13) << "under " << number;
    };
    for (const unsigned jobs : {1u, 3u, 8u})
    {
        hosted::Options options;
        options.jobs = jobs;
        options.first_number = 4;
        const std::optional<RunResult> failing = ht::FirstFailingRandomOfTest(body, 20, options);
        ASSERT_TRUE(failing) << jobs << " at once";
        EXPECT_EQ(failing->setting.number, 9u) << jobs << " at once";
        EXPECT_EQ(failing->setting.mode, Mode::Random);
        EXPECT_NE(failing->output.find("under 9"), std::string::npos) << failing->output;
    }
    hosted::Options below;
    below.first_number = 1;
    EXPECT_TRUE(ht::RandomRunsPass(body, 8, below));
    const ::testing::AssertionResult verdict = ht::RandomRunsPass(body, 13, below);
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find("random:9 fails, of 13 runs"), std::string::npos)
        << verdict.message();
}

// Under QOR_HOSTED_TRACE_DIR, the failing run each helper reports keeps its
// trace, named by its setting, and the failure names the file; a helper
// that passes says so in one line; the replay command gives each argument
// once.
TEST(Schedule, AFailingRunKeepsItsTraceAndAPassingHelperSaysWhatItCovered)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // random:2 and pct:2 fail; the first run of PctRunsPass, which measures
    // the steps under pct:0:1, passes.
    auto body = [] { EXPECT_NE(hosted::CurrentSetting().number, 2u); };
    std::string folder;
    if (!hosted::IsScenarioChild())
    {
        folder = testing::TempDir() + "schedule_traces_" + std::to_string(getpid());
        child::Run({"/bin/rm", "-rf", folder});
        child::Run({"/bin/mkdir", "-p", folder});
        setenv("QOR_HOSTED_TRACE_DIR", folder.c_str(), 1);
    }
    struct Row
    {
        int line;
        std::function<::testing::AssertionResult()> run;
        const char* says;  /* the failure */
        const char* named; /* its trace, in the folder */
    };
    const Row rows[] = {
        {__LINE__, [&] { return ht::RandomRunsPass(body, 3); }, "random:2 fails, of 3 runs", "/random-2.json"},
        {__LINE__, [&] { return ht::PctRunsPass(body, 3, 2); }, "pct:2:2 fails, of 3 runs of pct of depth 2",
         "/pct-2-2-"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        const ::testing::AssertionResult verdict = row.run();
        ASSERT_FALSE(verdict);
        const std::string message = verdict.message();
        EXPECT_NE(message.find(row.says), std::string::npos) << message;
        const size_t at = message.find("\nIts trace: " + folder + row.named);
        ASSERT_NE(at, std::string::npos) << message;
        const std::string path = message.substr(at + 12, message.find(' ', at + 12) - at - 12);
        EXPECT_EQ(access(path.c_str(), R_OK), 0) << path;
        const size_t filter = message.find("--gtest_filter=");
        EXPECT_NE(filter, std::string::npos) << message;
        EXPECT_EQ(message.find("--gtest_filter=", filter + 1), std::string::npos) << "said twice: " << message;
    }
    unsetenv("QOR_HOSTED_TRACE_DIR");
    testing::internal::CaptureStdout();
    const ::testing::AssertionResult passed = ht::RandomRunsPass(body, 1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(passed);
    EXPECT_EQ(said, "[  PASSES  ] RandomRunsPass: all 1 runs of random pass\n");
    child::Run({"/bin/rm", "-rf", folder});
}

TEST(Schedule, RunEachGivesTheResultsInTheOrderOfTheSettings)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // The later settings end first.
    auto body = [] {
        const uint64_t number = hosted::CurrentSetting().number;
        usleep(static_cast<useconds_t>(6 - number) * 30000);
        printf("under %llu\n", static_cast<unsigned long long>(number));
    };
    std::vector<Setting> settings;
    for (uint64_t number = 1; number <= 5; ++number)
        settings.push_back({Mode::Random, number, false});
    hosted::Options options;
    options.jobs = 5;
    const std::vector<RunResult> runs = ht::RunTestUnderEach(settings, body, options);
    ASSERT_EQ(runs.size(), settings.size());
    for (size_t i = 0; i < runs.size(); ++i)
    {
        EXPECT_TRUE(ht::Passed(runs[i]));
        EXPECT_EQ(runs[i].setting.number, i + 1);
        EXPECT_NE(runs[i].output.find("under " + std::to_string(i + 1) + "\n"), std::string::npos) << runs[i].output;
    }
}

TEST(Schedule, TheReplayCommandFailsTheSameWayByItself)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    auto body = [] {
        fprintf(stderr, "replayed under %s\n", hosted::CurrentSetting().Environment().c_str());
        ADD_FAILURE() << "on purpose";
    };
    const RunResult run = ht::RunTestUnder({Mode::Random, 31, true}, body);
    ASSERT_FALSE(run.passed);
    // The child leaves the replay to this command, which has the program
    // and its test filter: a line of its own would replay every test.
    EXPECT_EQ(run.output.find("hosted: replay this run"), std::string::npos) << run.output;
    const child::Outcome replay = child::Run({"/bin/sh", "-c", "exec env " + run.ReplayCommand()});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    const std::string said = replay.out + replay.err;
    EXPECT_NE(said.find("replayed under QOR_HOSTED_SCHEDULE=random:31 QOR_HOSTED_TIME=virtual"), std::string::npos)
        << said;
    EXPECT_NE(said.find("hosted: the scenario failed"), std::string::npos) << said;
}

TEST(Schedule, TheChildCountsItsSwitchesUnderTheOneCpuModes)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // Two tasks that hand a signal back and forth switch at least once per
    // hand-over under random.
    auto body = [] {
        static Task* main_task;
        main_task = IExec->FindTask(nullptr);
        Process* echo = IDOS->CreateNewProcTags(
            NP_Name, "echo", NP_Child, TRUE, NP_Entry,
            +[] {
                for (int i = 0; i < 10; ++i)
                {
                    IExec->Wait(SIGBREAKF_CTRL_E);
                    IExec->Signal(main_task, SIGBREAKF_CTRL_F);
                }
            },
            TAG_DONE);
        ASSERT_NE(echo, nullptr);
        for (int i = 0; i < 10; ++i)
        {
            IExec->Signal(&echo->pr_Task, SIGBREAKF_CTRL_E);
            IExec->Wait(SIGBREAKF_CTRL_F);
        }
    };
    const RunResult random = ht::RunTestUnder({Mode::Random, 3, true}, body);
    ASSERT_TRUE(ht::Passed(random));
    EXPECT_GE(random.switches, 20u);
    const RunResult host = ht::RunTestUnder({Mode::Host, 0, false}, body);
    ASSERT_TRUE(ht::Passed(host));
    EXPECT_EQ(host.switches, 0u);
}

} // namespace
