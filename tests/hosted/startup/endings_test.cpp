// Every way a program ends, under each schedule: a crash by a fault
// signal sent with raise or kill, a null store, abort, a misuse stop, a
// leak under QOR_HOSTED_STRICT=1, exit(1), and exit(1) from a process
// while its sibling waits for a semaphore that it owns. Each ends the same
// under host, platform and random:N, and under random its replay line,
// run alone, ends it the same again. Then static objects of the library,
// which are no leak, and a process that ends owning a semaphore.
#include "child_program.h"
#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

const char kReplay[] = "hosted: replay this run with ";

struct Ended
{
    std::string how; /* "exit 1", "signal 11", or "no end" */
    std::string out, err;
};

std::string HowOf(int status)
{
    if (status == -1)
        return "no end";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Runs programs/program with argv and exactly the settings given (none
// of the test's own), to its end and the end of its output.
Ended RunEnding(const std::string& program, const std::vector<std::string>& args, const Settings& settings)
{
    child::Launch launch;
    launch.argv = {std::string(QOR_TEST_PROGRAM_DIR "/") + program};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = child::Launch::In::Null;
    launch.without_hosted_settings = true;
    launch.env = settings;
    child::Child c(launch);
    c.WaitFor([&] { return c.Ended() && c.OutputEnded(); }, std::chrono::seconds(60));
    return {HowOf(c.Wait(std::chrono::seconds(0))), c.Out(), c.Err()};
}

// The settings of the replay line in err ("NAME=value" or NAME="value"
// words after kReplay); false when there is no such line.
bool ReplaySettings(const std::string& err, Settings* settings)
{
    const size_t at = err.find(kReplay);
    if (at == std::string::npos)
        return false;
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at + sizeof kReplay - 1, end - at - (sizeof kReplay - 1));
    size_t i = 0;
    while (i < line.size())
    {
        const size_t equals = line.find('=', i);
        if (equals == std::string::npos)
            return false;
        std::string name = line.substr(i, equals - i), value;
        size_t next;
        if (equals + 1 < line.size() && line[equals + 1] == '"')
        {
            const size_t close = line.find('"', equals + 2);
            if (close == std::string::npos)
                return false;
            value = line.substr(equals + 2, close - equals - 2);
            next = close + 1;
        }
        else
        {
            next = line.find(' ', equals);
            next = next == std::string::npos ? line.size() : next;
            value = line.substr(equals + 1, next - equals - 1);
        }
        settings->emplace_back(std::move(name), std::move(value));
        i = next < line.size() && line[next] == ' ' ? next + 1 : next;
    }
    return true;
}

// Under a sanitizer its own report ends a crash (ASan: status 1), so the
// endings are compared across the schedules there, not with the table.
#if defined(HOSTED_UNDER_ASAN) || defined(HOSTED_UNDER_TSAN)
constexpr bool kPlainBuild = false;
#else
constexpr bool kPlainBuild = true;
#endif

TEST(Endings, EachEndsTheSameUnderEveryScheduleAndItsReplayLineAlone)
{
    struct Row
    {
        int line;
        std::vector<std::string> args;
        Settings settings; /* beside the schedule */
        const char* how;   /* in a build with no sanitizer */
    };
    const Row rows[] = {
        {__LINE__, {"raise", "segv"}, {}, "signal 11"},
        {__LINE__, {"raise", "bus"}, {}, "signal 7"},
        {__LINE__, {"raise", "fpe"}, {}, "signal 8"},
        {__LINE__, {"raise", "ill"}, {}, "signal 4"},
        {__LINE__, {"kill", "segv"}, {}, "signal 11"},
        {__LINE__, {"kill", "bus"}, {}, "signal 7"},
        {__LINE__, {"kill", "fpe"}, {}, "signal 8"},
        {__LINE__, {"kill", "ill"}, {}, "signal 4"},
        {__LINE__, {"null"}, {}, "signal 11"},
        {__LINE__, {"abort"}, {}, "signal 6"},
        {__LINE__, {"misuse"}, {}, "signal 6"},
        {__LINE__, {"leak"}, {{"QOR_HOSTED_STRICT", "1"}}, "exit 1"},
        {__LINE__, {"exit1"}, {}, "exit 1"},
        {__LINE__, {"exit-held"}, {}, "exit 1"},
        {__LINE__, {"exit-held"}, {{"QOR_HOSTED_TIME", "virtual"}}, "exit 1"},
        {__LINE__, {"exit-held-late"}, {}, "exit 1"},
    };
    for (const char* program : {"endings", "console_endings"})
        for (const Row& row : rows)
        {
            const std::string where = std::string(program) + ", row of line " + std::to_string(row.line);
            Settings platform = row.settings, random = row.settings, host = row.settings;
            platform.emplace_back("QOR_HOSTED_SCHEDULE", "platform");
            random.emplace_back("QOR_HOSTED_SCHEDULE", "random:5");
            const bool one_cpu_only = !row.settings.empty() && row.settings[0].first == "QOR_HOSTED_TIME";
            const Ended under_platform = RunEnding(program, row.args, platform);
            if (kPlainBuild)
            {
                EXPECT_EQ(under_platform.how, row.how) << where << "\n" << under_platform.err;
            }
            if (!one_cpu_only)
            {
                const Ended under_host = RunEnding(program, row.args, host);
                EXPECT_EQ(under_host.how, under_platform.how) << where << "\n" << under_host.err;
            }
            const Ended under_random = RunEnding(program, row.args, random);
            EXPECT_EQ(under_random.how, under_platform.how) << where << "\n" << under_random.err;
            EXPECT_EQ(under_random.out.find("went on"), std::string::npos) << where;
            Settings replay;
            ASSERT_TRUE(ReplaySettings(under_random.err, &replay)) << where << "\n" << under_random.err;
            // The line carries the row's own settings, and alone ends the run the same.
            for (const auto& setting : row.settings)
                EXPECT_NE(std::find(replay.begin(), replay.end(), setting), replay.end())
                    << where << ": " << setting.first << " missing from\n"
                    << under_random.err;
            const Ended replayed = RunEnding(program, row.args, replay);
            EXPECT_EQ(replayed.how, under_platform.how) << where << "\n" << replayed.err;
        }
}

// Under UndefinedBehaviorSanitizer (the asan preset) its report ends the
// run, and under random the run says how to replay it, as on any other
// failing end. In a build without it the test has nothing to see.
TEST(Endings, AReportOfUndefinedBehaviorUnderRandomPrintsTheReplayLine)
{
    const Ended under_host = RunEnding("endings", {"overflow"}, {});
    if (under_host.err.find("runtime error:") == std::string::npos)
        GTEST_SKIP() << "built without UndefinedBehaviorSanitizer";
    EXPECT_NE(under_host.how, "exit 0") << under_host.err;
    const Ended under_random = RunEnding("endings", {"overflow"}, {{"QOR_HOSTED_SCHEDULE", "random:5"}});
    EXPECT_EQ(under_random.how, under_host.how) << under_random.err;
    EXPECT_NE(under_random.err.find("runtime error:"), std::string::npos) << under_random.err;
    Settings replay;
    ASSERT_TRUE(ReplaySettings(under_random.err, &replay)) << under_random.err;
    EXPECT_EQ(replay, (Settings{{"QOR_HOSTED_SCHEDULE", "random:5"}})) << under_random.err;
}

TEST(Endings, AReplayLineIsReadWordByWord)
{
    Settings got;
    ASSERT_TRUE(ReplaySettings("x\nhosted: replay this run with QOR_HOSTED_SCHEDULE=random:9 QOR_HOSTED_TIME=virtual "
                               "QOR_HOSTED_STRICT=\"1\" QOR_HOSTED_FAULTS=\"Port:2, Signal\"\n",
                               &got));
    const Settings want = {{"QOR_HOSTED_SCHEDULE", "random:9"},
                           {"QOR_HOSTED_TIME", "virtual"},
                           {"QOR_HOSTED_STRICT", "1"},
                           {"QOR_HOSTED_FAULTS", "Port:2, Signal"}};
    EXPECT_EQ(got, want);
    EXPECT_FALSE(ReplaySettings("hosted: still held at exit, by task:\n", &got));
}

TEST(Endings, StaticObjectsOfTheLibraryAreNoLeakButARealLeakStillIs)
{
    struct Row
    {
        int line;
        const char* args;
        const char* schedule;
        const char* how;
        bool reported;
    };
    const Row rows[] = {
        {__LINE__, "", "host", "exit 0", false},        {__LINE__, "", "platform", "exit 0", false},
        {__LINE__, "", "random:5", "exit 0", false},    {__LINE__, "leak", "host", "exit 1", true},
        {__LINE__, "leak", "random:5", "exit 1", true},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> args;
        if (*row.args)
            args.push_back(row.args);
        const Ended run =
            RunEnding("qor_statics", args, {{"QOR_HOSTED_STRICT", "1"}, {"QOR_HOSTED_SCHEDULE", row.schedule}});
        EXPECT_EQ(run.how, row.how) << "row of line " << row.line << "\n" << run.err;
        EXPECT_EQ(run.out, "main returned\n") << "row of line " << row.line;
        EXPECT_EQ(run.err.find("hosted: still held at exit") != std::string::npos, row.reported)
            << "row of line " << row.line << "\n"
            << run.err;
        if (row.reported)
        {
            EXPECT_NE(run.err.find("hosted:   task \"qor_statics\": 1 signal bit\n"), std::string::npos) << run.err;
        }
    }
}

TEST(Endings, AProcessThatEndsOwningASemaphoreIsNamedThenAndFailsStrict)
{
    const std::string named = "hosted: process \"owner\" ends while it owns 1 semaphore, which stays owned\n";
    struct Row
    {
        int line;
        const char* schedule;
        const char* strict;
        const char* how;
    };
    const Row rows[] = {
        {__LINE__, "host", "0", "exit 0"},
        {__LINE__, "host", "1", "exit 1"},
        {__LINE__, "platform", "1", "exit 1"},
        {__LINE__, "random:5", "1", "exit 1"},
    };
    for (const Row& row : rows)
    {
        const Ended run = RunEnding(
            "endings", {"end-owning"},
            {{"QOR_HOSTED_STRICT", row.strict}, {"QOR_HOSTED_SCHEDULE", row.schedule}, {"QOR_HOSTED_DEBUG", "stdout"}});
        EXPECT_EQ(run.how, row.how) << "row of line " << row.line << "\n" << run.err;
        // On the debug output as the process ends, before the end of the program.
        EXPECT_NE(run.out.find(named), std::string::npos) << "row of line " << row.line << "\n" << run.out;
        EXPECT_NE(run.err.find("hosted:   task \"owner\" (ended): owns 1 semaphore\n"), std::string::npos)
            << "row of line " << row.line << "\n"
            << run.err;
    }
}

} // namespace
