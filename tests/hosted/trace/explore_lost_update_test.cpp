// The run a user most wants to see: a lost update between two QOR_Threads,
// each printing what it read with DebugPrintF before it writes, found by
// AllSchedulesPass under virtual time. Its trace is kept under
// QOR_HOSTED_TRACE_DIR, named in the failure and by its setting, and shows
// the failing interleaving: the debug lines in their order, on their
// lanes, at distinct times of the schedule's steps, in --summary and in
// the data of the page.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <qor/qor_thread.h>
#include <proto/exec.h>

#include "emulator.h"
#include "trace_checks.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

using namespace trace_checks;

int g_counter = 0;

// Reads the counter, says so, and writes it one higher: the DebugPrintF
// between the read and the write is a switch point, where the other adder
// may run its whole increment.
class Adder : public QOR_Thread
{
public:
    explicit Adder(const char* name) : m_Name(name) {}

private:
    void Run() override
    {
        const int seen = g_counter;
        IExec->DebugPrintF("%s read %d\n", m_Name, seen);
        g_counter = seen + 1;
        IExec->DebugPrintF("%s wrote %d\n", m_Name, seen + 1);
    }

    const char* m_Name;
};

void LostUpdate()
{
    g_counter = 0;
    Adder a("adder A"), b("adder B");
    ASSERT_NE(a.Create("adder A", 0, 65536), nullptr);
    ASSERT_NE(b.Create("adder B", 0, 65536), nullptr);
    a.Destroy();
    b.Destroy();
    EXPECT_EQ(g_counter, 2);
}

// The lines of text from the one that begins with start up to the first
// empty one.
std::vector<std::string> Section(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    size_t at = text.find("\n" + start + "\n");
    if (at == std::string::npos)
        return lines;
    at += start.size() + 2;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos && end > at; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

TEST(TraceOfALostUpdate, TheFailingScheduleShowsItsInterleavingWithTheDebugLines)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const hosted::ExploreOptions options; // the default bound: two choices
    // A scenario's child runs the test again up to the call, which then
    // runs the body: it makes no folder of its own.
    if (hosted::IsScenarioChild())
        (void)hosted::testing::AllSchedulesPass(LostUpdate, options);
    const std::string folder = Folder("lost_update");
    // The children take both from the environment: the folder keeps the
    // failing run's trace, and the debug lines go to a file (and so into
    // the trace).
    setenv("QOR_HOSTED_TRACE_DIR", folder.c_str(), 1);
    setenv("QOR_HOSTED_DEBUG", (folder + "/debug.log").c_str(), 1);
    const ::testing::AssertionResult verdict = hosted::testing::AllSchedulesPass(LostUpdate, options);
    unsetenv("QOR_HOSTED_TRACE_DIR");
    unsetenv("QOR_HOSTED_DEBUG");
    ASSERT_FALSE(verdict) << "no schedule within the bound loses the update";

    // The failure names the trace, a file of the folder named by the
    // setting that replays the run.
    const std::string message = verdict.message();
    const std::string named = "\nIts trace: " + folder + "/systematic-";
    const size_t at = message.find(named);
    ASSERT_NE(at, std::string::npos) << message;
    const std::string path = message.substr(at + 12, message.find(" (", at) - at - 12);
    EXPECT_EQ(path.substr(path.size() - 5), ".json") << path;
    EXPECT_EQ(Problems(path), "");
    const std::string trace = Slurp(path);
    EXPECT_TRUE(Has(trace, "\"setting\":\"QOR_HOSTED_SCHEDULE=systematic:")) << trace.substr(0, 400);
    EXPECT_TRUE(Has(trace, "QOR_HOSTED_TIME=virtual\"")) << trace.substr(0, 400);

    // The summary: the debug lines in the failing order, each adder's on
    // its own lane, at times that follow one another.
    std::string summary;
    ASSERT_EQ(Viewed(path, {"--summary"}, &summary), "");
    EXPECT_TRUE(Has(summary, "\n  adder A: running ")) << summary;
    EXPECT_TRUE(Has(summary, "\n  adder B: running ")) << summary;
    std::vector<std::string> debug;
    for (const std::string& line : Section(summary, "Instants:"))
        if (Has(line, ": debug adder "))
            debug.push_back(line.substr(line.find(" adder ") + 1, line.find(": debug") - line.find(" adder ") - 1) +
                            ": " +
                            line.substr(line.find(": debug ") + 8, line.find(": output=") - line.find(": debug ") - 8));
    // One adder reads 0 and is preempted at its DebugPrintF, before the
    // line is out; the other adds 1 meanwhile; the first then says it read
    // 0, after the other wrote 1, and writes 1 too.
    const std::vector<std::string> lost = {"adder B: adder B read 0", "adder B: adder B wrote 1",
                                           "adder A: adder A read 0", "adder A: adder A wrote 1"};
    const std::vector<std::string> lost_other_way = {"adder A: adder A read 0", "adder A: adder A wrote 1",
                                                     "adder B: adder B read 0", "adder B: adder B wrote 1"};
    EXPECT_TRUE(debug == lost || debug == lost_other_way) << summary;
    EXPECT_FALSE(Has(summary, ", over 0\n")) << "the steps move the trace's clock\n" << summary;

    // The page carries the same lanes and instants.
    const std::string page = folder + "/lost_update.html";
    EXPECT_EQ(Viewed(path, {"-o", page}), "");
    const std::string html = Slurp(page);
    EXPECT_TRUE(Has(html, "\"name\":\"debug adder A read 0\"")) << html.size();
    EXPECT_TRUE(Has(html, "\"name\":\"adder B\"")) << html.size();
}

} // namespace
