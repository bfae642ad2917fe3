// The trace of the example's scripted run (QOR_HOSTED_TRACE), under the
// platform's schedule and virtual time with the key script of
// golden_test.cpp: the same bytes in ten runs, a lane per task, the
// CTRL-E message that the worker holds 2 s, the CTRL-F rebound and the
// requester at CTRL-C, each within the steps of its instant; and a valid
// trace of a run in host mode.
#include "child_program.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* cKeys = "1000:e 4000:f 17000:c";
constexpr int cRuns = 10;

using support::Slurp;

std::string TracePath(const std::string& name)
{
    return testing::TempDir() + "example_trace_" + name + "_" + std::to_string(getpid()) + ".json";
}

// One run of the example with its trace written to path; its exit status.
int RunTraced(const std::string& path, const std::vector<std::pair<std::string, std::string>>& settings)
{
    unlink(path.c_str());
    child::Launch launch;
    launch.argv = {QOR_EXAMPLE_PROGRAM};
    launch.without_hosted_settings = true;
    launch.env = settings;
    launch.env.emplace_back("QOR_HOSTED_TRACE", path);
    const char* tsan = getenv("TSAN_OPTIONS");
    launch.env.emplace_back("TSAN_OPTIONS", std::string(tsan ? tsan : "") + " atexit_sleep_ms=0");
    launch.in = child::Launch::In::Null;
    return child::Run(launch).status;
}

std::string Problems(const std::string& path)
{
    const child::Outcome checked = child::Run({QOR_PYTHON, QOR_CHECK_TRACE, path});
    return checked.status == 0 ? "" : checked.out + checked.err;
}

// The events of the trace (one a line) that hold each part of pattern in
// their order: a "*" in pattern stands for any text within the line.
int Count(const std::string& trace, const std::string& pattern)
{
    std::vector<std::string> parts;
    for (size_t from = 0;;)
    {
        const size_t star = pattern.find('*', from);
        parts.push_back(pattern.substr(from, star == std::string::npos ? std::string::npos : star - from));
        if (star == std::string::npos)
            break;
        from = star + 1;
    }
    int count = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
    {
        size_t at = 0;
        bool all = true;
        for (const std::string& part : parts)
        {
            at = line.find(part, at);
            if (at == std::string::npos)
            {
                all = false;
                break;
            }
            at += part.size();
        }
        count += all ? 1 : 0;
    }
    return count;
}

// The number after "key": in line (a time in microseconds), or -1.
double Field(const std::string& line, const std::string& key)
{
    const size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stod(line.substr(at + key.size() + 3));
}

// The events that Count finds for pattern and that happen within the steps
// of program time at_us: under virtual time each step of the schedule is
// 1 ns of the trace's clock (docs/trace.md), so an event of that instant is
// less than a microsecond after it; with span_us, spans that last as long
// (within a microsecond).
int CountAt(const std::string& trace, const std::string& pattern, double at_us, double span_us = -1)
{
    int count = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
    {
        if (Count(line, pattern) != 1)
            continue;
        const double ts = Field(line, "ts");
        const double dur = Field(line, "dur");
        count += ts >= at_us && ts < at_us + 1 && (span_us < 0 || (dur > span_us - 1 && dur < span_us + 1)) ? 1 : 0;
    }
    return count;
}

const std::vector<std::pair<std::string, std::string>> cScripted = {
    {"QOR_HOSTED_SCHEDULE", "platform"}, {"QOR_HOSTED_TIME", "virtual"}, {"QOR_HOSTED_KEYS", cKeys}};

TEST(ExampleTrace, TheScriptedRunGivesTheSameTraceInEveryRun)
{
    const std::string path = TracePath("same");
    ASSERT_EQ(RunTraced(path, cScripted), 0);
    const std::string first = Slurp(path);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(Problems(path), "");
    for (int run = 1; run < cRuns; ++run)
    {
        ASSERT_EQ(RunTraced(path, cScripted), 0);
        EXPECT_EQ(Slurp(path), first) << "run " << run + 1 << " differs from the first";
    }
}

TEST(ExampleTrace, ShowsEachTaskTheHeldMessageTheReboundAndTheRequester)
{
    const std::string path = TracePath("content");
    ASSERT_EQ(RunTraced(path, cScripted), 0);
    const std::string trace = Slurp(path);
    // main is the first lane, the worker the second.
    EXPECT_EQ(Count(trace, R"({"ph":"M","name":"thread_name","pid":1,"tid":1,"args":{"name":"test"}})"), 1);
    EXPECT_EQ(Count(trace, R"({"ph":"M","name":"thread_name","pid":1,"tid":2,"args":{"name":"QOR_ExampleThread"}})"),
              1);
    EXPECT_EQ(Count(trace, R"("args":{"name":"idle watcher"})"), 1) << "the lane of the scripted keys";
    EXPECT_EQ(Count(trace, R"("cat":"start","name":"CreateNewProcTags","id":1,"pid":1,"tid":*,)"), 2);
    // CTRL-E at 1 s: main sends the message and waits 2 s for its reply.
    EXPECT_EQ(Count(trace, R"("name":"break CTRL-E","pid":1,"tid":3,"ts":1000000.000,)"), 1);
    EXPECT_EQ(CountAt(trace, R"("ph":"s","cat":"message","name":"PutMsg","id":*,"pid":1,"tid":1,"ts":)", 1e6), 1);
    EXPECT_EQ(CountAt(trace, R"("ph":"f","bp":"e","cat":"message","name":"PutMsg","id":*,"pid":1,"tid":2,"ts":)", 1e6),
              1);
    EXPECT_EQ(CountAt(trace, R"("name":"waiting","pid":1,"tid":1,"ts":)", 1e6, 2e6), 1);
    // The worker holds it on its own timer request, due at 3 s.
    EXPECT_EQ(CountAt(trace,
                      R"("name":"waiting","pid":1,"tid":2,"ts":*"args":{"call":"Wait","signals":*,"timer":3.000000})",
                      1e6, 2e6),
              1);
    EXPECT_EQ(CountAt(trace, R"("ph":"s","cat":"reply","name":"ReplyMsg","id":*,"pid":1,"tid":2,"ts":)", 3e6), 1);
    EXPECT_EQ(CountAt(trace, R"("ph":"f","bp":"e","cat":"reply","name":"ReplyMsg","id":*,"pid":1,"tid":1,"ts":)", 3e6),
              1);
    // CTRL-F at 4 s: main asks the worker, which signals CTRL-E back, and
    // main sends its asynchronous message.
    EXPECT_EQ(Count(trace, R"("name":"break CTRL-F","pid":1,"tid":3,"ts":4000000.000,)"), 1);
    EXPECT_EQ(CountAt(trace,
                      R"("ph":"s","cat":"signal","name":"Signal","id":*,"pid":1,"tid":2,"ts":*)"
                      R"("args":{"signals":"0x00004000"}})",
                      4e6),
              1);
    EXPECT_EQ(CountAt(trace, R"("ph":"s","cat":"message","name":"PutMsg","id":*,"pid":1,"tid":1,"ts":)", 4e6), 1);
    // CTRL-C at 17 s: the requester, on main's lane.
    EXPECT_EQ(Count(trace, R"("name":"break CTRL-C","pid":1,"tid":3,"ts":17000000.000,)"), 1);
    EXPECT_EQ(
        CountAt(trace, R"("name":"waiting","pid":1,"tid":1,"ts":*"args":{"call":"EasyRequest","requester":")", 17e6),
        1);
}

TEST(ExampleTrace, HostModeWritesAValidTrace)
{
    const std::string path = TracePath("host");
    ASSERT_EQ(RunTraced(path, {{"QOR_HOSTED_KEYS", "100:e 200:c"}}), 0);
    EXPECT_EQ(Problems(path), "");
    const std::string trace = Slurp(path);
    EXPECT_EQ(Count(trace, R"("schedule":"host","number":0,"time":"real",)"), 1);
    EXPECT_EQ(Count(trace, R"("args":{"name":"QOR_ExampleThread"})"), 1);
    EXPECT_EQ(Count(trace, R"("name":"ready")"), 0);
    EXPECT_EQ(Count(trace, R"("name":"break CTRL-E")"), 1);
    EXPECT_EQ(Count(trace, R"("ph":"s","cat":"message","name":"PutMsg")"), 1);
}

} // namespace
