// The failure sweep of the example program: the program is run through
// pipes once per fault point, with QOR_HOSTED_FAULTS=KIND:N failing the
// call of that kind after N successful ones, for N = 0, 1, ... up to the
// number of such calls an unfaulted run makes. The program run is a build
// of examples/test.cpp that also counts its fault points and notes which
// fired (fault_probe.h); it is driven through start, a synchronous
// message (CTRL-E), a CTRL-D, an asynchronous one (CTRL-F) and CTRL-C, as
// far as it gets. Every run must exit with status 0 (so, with
// QOR_HOSTED_STRICT=1, holding nothing), within its limits, write only
// whole lines of its own, and end as designed for what failed: a refused
// start ends in "Thread creation error!" (after the worker's own "QOR
// Error" requester when its port or timer failed, naming the step), a
// synchronous message without its reply port is not sent, and the closing
// exception without its library, interface or a copy shows less or
// nothing.

#include "child_program.h"
#include "fault_probe.h"
#include "timer_texts.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using hosted::Fault;
using namespace std::chrono_literals;

constexpr auto cLimit = 60s;

struct ExampleRun
{
    int status = -1;
    bool started = false;
    std::vector<std::string> lines;
    std::string err;
    std::map<std::string, std::pair<unsigned, bool>> report; // kind: calls, fired
};

ExampleRun RunExample(const std::string& faults)
{
    static int number = 0;
    const std::string report_path =
        ::testing::TempDir() + "qor_sweep_" + std::to_string(getpid()) + "_" + std::to_string(number++);
    std::remove(report_path.c_str());
    child::Launch launch;
    launch.argv = {QOR_SWEEP_EXAMPLE_PROGRAM};
    launch.session = false;
    launch.without_hosted_settings = true;
    launch.env = {{"QOR_HOSTED_STRICT", "1"}, {"QOR_SWEEP_REPORT", report_path}};
    if (!faults.empty())
        launch.env.push_back({"QOR_HOSTED_FAULTS", faults});
    launch.ignore_sigpipe = true;

    ExampleRun run;
    child::Child program(launch);
    const std::string& ready = example::cPrompts.back();
    program.WaitFor([&] { return program.Count(ready) > 0; }, cLimit);
    run.started = program.Count(ready) > 0;
    if (run.started)
    {
        auto key_then = [&](char key, const std::string& line) {
            const size_t before = program.Count(line);
            program.Write(std::string(1, key));
            program.WaitFor([&] { return program.Count(line) > before; }, cLimit);
        };
        key_then(example::cCtrlE, example::cHookCalled);
        key_then(example::cCtrlD, example::cGotCtrlD); // main takes it once the send is over
        key_then(example::cCtrlF, example::cAsyncReceived);
        program.Write(std::string(1, example::cCtrlC));
    }
    run.status = program.Exit(cLimit);
    run.lines = program.Lines();
    run.err = program.Err();
    std::ifstream report(report_path);
    std::string kind;
    unsigned calls = 0;
    int fired = 0;
    while (report >> kind >> calls >> fired)
        run.report[kind] = {calls, fired != 0};
    std::remove(report_path.c_str());
    return run;
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The requester of title as the stand-in writes it on standard error when
// there is no terminal; empty when there is none.
std::string RequesterText(const std::string& err, const std::string& title)
{
    const size_t at = err.find("Requester \"" + title + "\":\n");
    if (at == std::string::npos)
        return "";
    const size_t end = err.find("; no terminal, answered", at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Whether want appears in lines in order (other lines between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want)
{
    size_t i = 0;
    for (const std::string& line : lines)
        if (i < want.size() && line == want[i])
            ++i;
    return i == want.size();
}

const std::set<std::string>& KnownLines()
{
    static const std::set<std::string> known = [] {
        std::set<std::string> k = {example::cBanner,        example::cOnEntry,       example::cGotCtrlE,
                                   example::cHookCalled,    example::cMessageSignal, example::cSyncReceived,
                                   example::cAsyncReceived, example::cRebound,       example::cWorkerCtrlE,
                                   example::cGotCtrlD,      example::cGotCtrlC,      example::cWorkerCtrlC,
                                   example::cOnExit};
        k.insert(example::cPrompts.begin(), example::cPrompts.end());
        return k;
    }();
    return known;
}

// Checks one faulted run; returns how it ended, for the summary.
std::string CheckRun(Fault kind, const ExampleRun& run)
{
    const std::string name = hosted::FaultName(kind);
    EXPECT_EQ(run.status, 0) << "exit status (with QOR_HOSTED_STRICT=1: 1 means something was held)\n" << run.err;
    for (const std::string& line : run.lines)
        EXPECT_TRUE(KnownLines().count(line)) << "a line the program does not write: \"" << line << "\"";
    EXPECT_FALSE(run.lines.empty()) << run.err;
    if (!run.lines.empty())
    {
        EXPECT_EQ(run.lines.front(), example::cBanner);
    }

    const std::string closing = RequesterText(run.err, example::cExitTitle);
    const std::string worker = RequesterText(run.err, example::cWorkerTitle);
    if (!run.started)
    {
        // The worker did not start: main shows "Thread creation error!" and
        // never prints its prompts.
        EXPECT_TRUE(Has(closing, "Exception: Thread creation error!\n")) << run.err;
        EXPECT_TRUE(Has(closing, "Error Code: 65536 (ERR_USER)")) << run.err;
        EXPECT_TRUE(Has(closing, "examples/test")) << run.err;
        EXPECT_TRUE(Has(closing, "Buttons: [" + example::cExitButton + "]")) << run.err;
        if (worker.empty())
            return "refused start";
        // The worker's OnEntry caught the exception of its port or timer.
        const std::string expected =
            Has(worker, "Cannot create message port.") ? "Cannot create message port." : sweep::TimerText(kind);
        EXPECT_FALSE(expected.empty()) << name << " cannot fail the worker's start: " << worker;
        EXPECT_TRUE(Has(worker, "Exception: " + expected + "\n")) << worker;
        EXPECT_TRUE(Has(worker, "Error Code: 65536 (ERR_USER)")) << worker;
        EXPECT_TRUE(Has(worker, "Buttons: [" + example::cWorkerButton + "]")) << worker;
        EXPECT_TRUE(InOrder(run.lines, {example::cBanner, example::cOnExit}));
        return "worker start failed: " + expected;
    }
    const bool sync_sent = InOrder(run.lines, {example::cSyncReceived});
    std::vector<std::string> want = {example::cBanner, example::cOnEntry};
    want.insert(want.end(), example::cPrompts.begin(), example::cPrompts.end());
    want.insert(want.end(), {example::cGotCtrlE, example::cHookCalled});
    if (sync_sent)
        want.push_back(example::cSyncReceived);
    want.insert(want.end(), {example::cGotCtrlD, example::cRebound, example::cGotCtrlE, example::cHookCalled,
                             example::cAsyncReceived, example::cGotCtrlC, example::cWorkerCtrlC, example::cOnExit});
    EXPECT_TRUE(InOrder(run.lines, want)) << "the run did not go through every step";
    if (!sync_sent)
    {
        // Only the synchronous message's reply port can be missing here.
        EXPECT_TRUE(kind == Fault::PortAlloc || kind == Fault::SignalAlloc) << name;
        return "synchronous message not sent";
    }
    // The closing requester; with its title's copy missing it keeps the
    // title every exception starts with.
    std::string shown = closing;
    const bool title_kept = shown.empty() && !(shown = RequesterText(run.err, "QOR Error")).empty();
    if (shown.empty())
    {
        EXPECT_TRUE(kind == Fault::OpenLibrary || kind == Fault::GetInterface || kind == Fault::Format)
            << name << " took the closing requester away\n"
            << run.err;
        return "closing requester not shown";
    }
    EXPECT_TRUE(Has(shown, "Error Code: 65536 (ERR_USER)")) << shown;
    const bool whole = !title_kept && Has(shown, "File: examples/test @ Line: ") &&
                       Has(shown, "Exception: Application Exiting!\n") &&
                       Has(shown, "Buttons: [" + example::cExitButton + "]");
    if (!whole)
    {
        // Only a string copy of the exception can be missing here.
        EXPECT_EQ(kind, Fault::Format) << shown;
        return "closing requester shown with less";
    }
    return "no visible change";
}

class ExampleSweep : public ::testing::TestWithParam<Fault>
{};

TEST_P(ExampleSweep, EveryFaultPointEndsAsDesigned)
{
    const Fault kind = GetParam();
    const std::string name = hosted::FaultName(kind);
    const ExampleRun baseline = RunExample("");
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    ASSERT_TRUE(baseline.started);
    ASSERT_TRUE(baseline.report.count(name)) << "the program wrote no count of its fault points";
    EXPECT_EQ(CheckRun(kind, baseline), "no visible change");
    const unsigned calls = baseline.report.at(name).first;

    std::map<std::string, unsigned> endings;
    for (unsigned n = 0; n <= calls; ++n)
    {
        SCOPED_TRACE(name + ":" + std::to_string(n));
        const ExampleRun run = RunExample(name + ":" + std::to_string(n));
        ASSERT_TRUE(run.report.count(name)) << "no count of fault points (the program did not exit normally)\n"
                                            << run.err;
        const bool fired = run.report.at(name).second;
        // Every position below the unfaulted run's count fails a call; the
        // one at the count is past the run's last call.
        EXPECT_EQ(fired, n < calls);
        ++endings[CheckRun(kind, run)];
        if (!fired)
            break;
    }
    std::string summary;
    for (const auto& [ending, count] : endings)
        summary += "; " + ending + " " + std::to_string(count);
    std::printf("example sweep: %s: %u fault points tried%s\n", name.c_str(), calls, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExampleSweep, ::testing::ValuesIn(sweep::cAllFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(hosted::FaultName(info.param));
                         });

} // namespace
