#ifndef HOSTED_SCHEDULE_GTEST_H
#define HOSTED_SCHEDULE_GTEST_H
/* <hosted/schedule.h> for GoogleTest tests. A scenario is a body of the
   current test: its child starts the test program with --gtest_filter of
   the current test only, runs the test's code again up to the call, and
   counts a GoogleTest failure inside the body (EXPECT_ or ASSERT_) as
   the scenario's failure. Call only from inside a test (its body or its
   fixture); one test explores one body (see <hosted/schedule.h>).

       TEST(Exploration, EveryRunPasses)
       {
           auto body = [] { ... EXPECT_EQ(...); };
           EXPECT_TRUE(hosted::testing::RandomRunsPass(body, 1000));
           EXPECT_TRUE(hosted::testing::PctRunsPass(body, 1000, 3)); // depth 3
           EXPECT_TRUE(hosted::testing::AllSchedulesPass(body)); // at most 2 preemptions
       }

   A failing random:N shows up in the test's failure with the way the child
   ended, the command that replays it by itself, the file of its trace when
   QOR_HOSTED_TRACE_DIR keeps one, and the end of the child's output. A
   helper that passes says what it covered in one line on standard output
   ("[  PASSES  ] AllSchedulesPass: all 13 schedules with at most 2
   preemptions ... pass"), which it also records as a property of the test
   (GoogleTest's XML and JSON output). */

#include <hosted/schedule.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

namespace hosted::testing {

/* The most of a child's output that a failure message shows: its end. */
inline constexpr size_t cShownOutput = 32 * 1024;

/* options, with the current test as the only one that the child runs. */
inline Options ForCurrentTest(Options options = {})
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr)
        options.arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    return options;
}

/* body as a scenario: it fails when the current test has a failure after
   it. */
inline std::function<bool()> TestBody(std::function<void()> body)
{
    return [body = std::move(body)] {
        body();
        return !::testing::Test::HasFailure();
    };
}

/* What a failed run says: its setting, its ending, its replay, its trace
   when it kept one, and the end of its output. */
inline std::string Report(const RunResult& run)
{
    std::string output = run.output;
    if (output.size() > cShownOutput)
        output = "...\n" + output.substr(output.size() - cShownOutput);
    std::string trace;
    if (!run.trace_file.empty())
        trace = "\nIts trace: " + run.trace_file + " (qor-trace " + run.trace_file + " -o run.html)";
    return run.setting.Environment() + ": " + run.Ending() + "; replay it with\n  " + run.ReplayCommand() + trace +
           "\nIts output:\n" + output;
}

/* A helper's passing line ("all 1,000 runs of random pass"), recorded as
   a property of the current test (in GoogleTest's XML and JSON output) and
   shown on standard output, and success with it. */
inline ::testing::AssertionResult PassedWith(const char* helper, const std::string& line)
{
    ::testing::Test::RecordProperty(helper, line);
    printf("[  PASSES  ] %s: %s\n", helper, line.c_str());
    fflush(stdout);
    return ::testing::AssertionSuccess() << line;
}

/* Success when run passed; otherwise a failure with its Report. */
inline ::testing::AssertionResult Passed(const RunResult& run)
{
    if (run.passed)
        return ::testing::AssertionSuccess() << run.setting.Environment() << " passes";
    return ::testing::AssertionFailure() << Report(run);
}

/* Runs body once in a child of the current test under setting. */
inline RunResult RunTestUnder(const Setting& setting, std::function<void()> body, const Options& options = {})
{
    return RunUnder(setting, TestBody(std::move(body)), ForCurrentTest(options));
}

/* Runs body in children of the current test under each of settings
   (RunEach). */
inline std::vector<RunResult> RunTestUnderEach(const std::vector<Setting>& settings, std::function<void()> body,
                                               const Options& options = {})
{
    return RunEach(settings, TestBody(std::move(body)), ForCurrentTest(options));
}

/* The run of the lowest failing N among count numbers of random, in
   children of the current test (FirstFailingRandom); nullopt when every
   one passes. */
inline std::optional<RunResult> FirstFailingRandomOfTest(std::function<void()> body, uint64_t count,
                                                         const Options& options = {})
{
    return FirstFailingRandom(TestBody(std::move(body)), count, ForCurrentTest(options));
}

/* The run of the lowest failing N among count numbers of pct of depth
   (and steps, 0: measured), in children of the current test
   (FirstFailingPct); nullopt when every one passes. */
inline std::optional<RunResult> FirstFailingPctOfTest(std::function<void()> body, uint64_t count, uint32_t depth,
                                                      uint64_t steps = 0, const Options& options = {})
{
    return FirstFailingPct(TestBody(std::move(body)), count, depth, steps, ForCurrentTest(options));
}

/* Success when count numbers of random all pass; otherwise a failure with
   the Report of the lowest failing one. */
inline ::testing::AssertionResult RandomRunsPass(std::function<void()> body, uint64_t count,
                                                 const Options& options = {})
{
    const std::optional<RunResult> failing = FirstFailingRandomOfTest(std::move(body), count, options);
    if (!failing)
        return PassedWith("RandomRunsPass", "all " + std::to_string(count) + " runs of random pass");
    return ::testing::AssertionFailure() << "random:" << failing->setting.number << " fails, of " << count
                                         << " runs: " << Report(*failing);
}

/* Success when count numbers of pct of depth (and steps, 0: measured, see
   FirstFailingPct) all pass; otherwise a failure with the Report of the
   lowest failing one. */
inline ::testing::AssertionResult PctRunsPass(std::function<void()> body, uint64_t count, uint32_t depth,
                                              uint64_t steps = 0, const Options& options = {})
{
    const std::optional<RunResult> failing = FirstFailingPctOfTest(std::move(body), count, depth, steps, options);
    const std::string runs = std::to_string(count) + " runs of pct of depth " + std::to_string(depth);
    if (!failing)
        return PassedWith("PctRunsPass", "all " + runs + " pass");
    if (failing->setting.depth == 1 && depth != 1)
        return ::testing::AssertionFailure() << "the first run, which measures the steps under one priority ("
                                             << failing->setting.Environment() << "), fails: " << Report(*failing);
    return ::testing::AssertionFailure() << "pct:" << failing->setting.number << ":" << failing->setting.depth
                                         << " fails, of " << runs << ": " << Report(*failing);
}

/* n with a comma between each three digits: "1,234". */
inline std::string WithCommas(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string shown;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            shown += ',';
        shown += digits[i];
    }
    return shown;
}

/* Every schedule of the current test's body within options.bound, in
   children (ExploreAll). */
inline Exploration ExploreTest(std::function<void()> body, const ExploreOptions& options = {})
{
    ExploreOptions mine = options;
    static_cast<Options&>(mine) = ForCurrentTest(options);
    return ExploreAll(TestBody(std::move(body)), mine);
}

/* " with at most 2 preemptions": the bound of found, in words. */
inline std::string Within(const Exploration& found)
{
    return " with at most " + std::to_string(found.bound) + " " +
           cBoundingNames[static_cast<int>(found.bounding)].word + (found.bound == 1 ? "" : "s");
}

/* What found covered, in words: "1,234 schedules with at most 2
   preemptions (1,200 distinct traces, 56 equivalent ones skipped)". */
inline std::string Coverage(const Exploration& found)
{
    std::string said = WithCommas(found.schedules) + " schedules" + Within(found) + " (" +
                       WithCommas(found.distinct_traces) + " distinct traces";
    if (found.skipped_equivalent != 0)
        said += ", " + WithCommas(found.skipped_equivalent) + " equivalent ones skipped";
    if (found.skipped_by_dpor != 0)
        said += ", " + WithCommas(found.skipped_by_dpor) + " asked for by no race";
    if (found.kept_for_bound != 0)
        said += ", " + WithCommas(found.kept_for_bound) + " kept for the bound";
    if (found.cut_by_bound == 0)
        said += ", none cut by the bound";
    return said + ")";
}

/* Success when every schedule within the bound ran and passed: "all 1,234
   schedules with at most 2 preemptions pass (...)"; otherwise a failure
   with the Report of the first failing one, or, when
   options.most_schedules ended the exploration first, with how far it
   went. */
inline ::testing::AssertionResult AllSchedulesPass(std::function<void()> body, const ExploreOptions& options = {})
{
    const Exploration found = ExploreTest(std::move(body), options);
    if (found.first_failing)
        return ::testing::AssertionFailure() << "schedule " << WithCommas(found.schedules) << Within(found)
                                             << " fails: " << Report(*found.first_failing);
    if (found.skips_unproven)
        return ::testing::AssertionFailure()
               << "all " << Coverage(found) << " pass, but the reduction's skips are no proof within "
               << cBoundingNames[static_cast<int>(found.bounding)].word
               << "s that the bound cut: explore without the reduction, or within preemptions";
    if (!found.exhausted)
        return ::testing::AssertionFailure()
               << "the first " << Coverage(found) << " pass, but there are more: the limit of "
               << WithCommas(options.most_schedules) << " ended the exploration";
    return PassedWith("AllSchedulesPass", "all " + Coverage(found) + " pass");
}

} // namespace hosted::testing

#endif
