// Every way the trace of a run can fail to be written, and what the user
// sees: a setting refused at start (a FIFO, a folder, a device, a missing
// or unwritable folder, a proc file, a path too long), a line at the end
// (a write that fails, a full lane), nothing that passes for the run's
// trace (a kill); and every signal that ends a run, a crash or an abort
// inside malloc among them, writes a valid trace at once. Then names of
// every length and of raw bytes, and the clock of a schedule's steps.
#include "emulator.h"
#include "trace_checks.h"
#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace trace_checks;

#if defined(HOSTED_UNDER_ASAN)
constexpr bool cAddressSanitizer = true;
#else
constexpr bool cAddressSanitizer = false;
#endif
#if defined(HOSTED_UNDER_TSAN)
constexpr bool cThreadSanitizer = true;
#else
constexpr bool cThreadSanitizer = false;
#endif

const std::string cTrace = "QOR_HOSTED_TRACE=";

struct RefusalRow
{
    int line;
    const char* what;
    std::string env;  /* the settings, the test's folder as @ */
    const char* says; /* on standard error, after hosted: NAME="VALUE": */
};

std::string InFolder(std::string text, const std::string& folder)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, folder);
    return text;
}

TEST(TraceEndings, ATraceThatCannotBeWrittenIsRefusedAtStartInOneLine)
{
    const std::string folder = Folder("refusals");
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((folder + "/folder.json").c_str(), 0755), 0);
    const std::string file = folder + "/plain";
    child::Run({"/usr/bin/touch", file});
    const std::string long_part(300, 'p');
    const std::string long_path = "/tmp/" + std::string(2100, 'a') + "/" + std::string(2100, 'b');
    const RefusalRow rows[] = {
        {__LINE__, "a FIFO nobody reads", cTrace + "@/fifo", "the trace's file is a FIFO"},
        {__LINE__, "a folder", cTrace + "@/folder.json", "the trace's file is a folder"},
        {__LINE__, "a full device", cTrace + "/dev/full", "the trace's file is a character device"},
        {__LINE__, "a terminal or null", cTrace + "/dev/null", "the trace's file is a character device"},
        {__LINE__, "a missing folder", cTrace + "@/none/run.json",
         "cannot make the trace's file @/none/run.json.partial: No such file or directory"},
        {__LINE__, "a folder that takes no files", cTrace + "/proc/self/run.json",
         "cannot make the trace's file /proc/self/run.json.partial"},
        {__LINE__, "a proc file", cTrace + "/proc/version", "cannot make the trace's file /proc/version.partial"},
        {__LINE__, "a path too long", cTrace + long_path, "longer than the system takes (PATH_MAX is 4096"},
        {__LINE__, "a part too long", cTrace + "@/" + long_part, "a part of it is longer than the system takes"},
        {__LINE__, "a name whose partial file is too long", cTrace + "@/" + std::string(250, 'n'),
         "a part of it is longer than the system takes"},
        {__LINE__, "a missing trace folder", "QOR_HOSTED_TRACE_DIR=@/none",
         "the folder cannot be found: No such file or directory"},
        {__LINE__, "a trace folder that is a file", "QOR_HOSTED_TRACE_DIR=" + file, "not a folder but"},
        {__LINE__, "a trace folder that takes no files", "QOR_HOSTED_TRACE_DIR=/proc/self",
         "cannot write in the folder"},
        {__LINE__, "the same under random", "QOR_HOSTED_SCHEDULE=random:5 QOR_HOSTED_TRACE_DIR=/proc/self",
         "cannot make the trace's file /proc/self/random-5.json.partial"},
        {__LINE__, "a trace folder too long", "QOR_HOSTED_TRACE_DIR=" + long_path, "longer than the system takes"},
    };
    for (const RefusalRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line << ": " << row.what);
        const std::string env = InFolder(row.env, folder);
        const child::Ending run = child::RunProgramToItsEnd("trace_probe", "pingpong 2", env, "", 20);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_TRUE(Has(run.err, InFolder(row.says, folder))) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(Has(run.err, "; accepted: ")) << run.err;
    }
    // Nothing was made beside the refused names.
    EXPECT_FALSE(Exists(folder + "/fifo.partial"));
    EXPECT_FALSE(Exists(folder + "/none"));
}

TEST(TraceEndings, AWriteThatFailsIsSaidInOneLineAndTheStatusIsTheProgramsOwn)
{
    const std::string folder = Folder("write");
    const std::string path = folder + "/run.json";
    // A file size limit of 8 blocks: neither the trace of 400 round trips
    // nor the raw records of an abort fit, and the write fails (EFBIG, its
    // signal ignored), at the end and in the signal's handler.
    struct Row
    {
        const char* args;
        int code;
    };
    for (const Row& row : {Row{"pingpong 400", 0}, Row{"ending abort", 128 + SIGABRT}})
    {
        SCOPED_TRACE(row.args);
        const child::Ending run =
            child::RunProgramToItsEnd("trace_probe", row.args, "QOR_HOSTED_SCHEDULE=platform " + cTrace + path,
                                      "ulimit -c 0; ulimit -f 8; trap '' XFSZ;");
        EXPECT_EQ(run.code, row.code) << run.err;
        EXPECT_TRUE(Has(run.err, "hosted: the trace was not written to " + path + ": File too large\n")) << run.err;
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(Exists(path + ".partial"));
    }
}

TEST(TraceEndings, AFullLaneIsSaidAtTheEnd)
{
    const std::string path = Folder("full") + "/run.json";
    const child::Ending run = child::RunProgramToItsEnd(
        "trace_probe", "pingpong 40", "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TRACE_EVENTS=16 " + cTrace + path);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "hosted: the trace in " + path + " lacks ")) << run.err;
    EXPECT_TRUE(Has(run.err, " events: each lane keeps 16 (QOR_HOSTED_TRACE_EVENTS)\n")) << run.err;
    EXPECT_EQ(Problems(path), "");
}

TEST(TraceEndings, AKillLeavesNoFileThatPassesForTheRunsTrace)
{
    const std::string folder = Folder("kill");
    const std::string path = folder + "/run.json";
    // An earlier run's trace is there; the killed run takes it away at its
    // start and writes none.
    const child::Ending earlier = child::RunProgramToItsEnd("trace_probe", "pingpong 2", cTrace + path);
    ASSERT_EQ(earlier.code, 0) << earlier.err;
    ASSERT_TRUE(Exists(path));
    const child::Ending run = child::RunProgramToItsEnd("trace_probe", "ending kill", cTrace + path);
    EXPECT_EQ(run.code, 128 + SIGKILL) << run.err;
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(path + ".partial"));
}

struct SignalRow
{
    int line;
    const char* way;
    int code;            /* 128 + the signal */
    const char* instant; /* on the lane that the signal stopped */
    /* A sanitizer reports it (AddressSanitizer the null store, before the
       SIGSEGV, by its own death path, which writes the trace too;
       ThreadSanitizer the SIGSEGV, after the trace's handler) and ends the
       run with its own status. */
    bool reported;
};

TEST(TraceEndings, EverySignalThatEndsARunWritesItsTraceAtOnce)
{
    const SignalRow rows[] = {
        {__LINE__, "crash", 128 + SIGSEGV, "\"name\":\"crash SIGSEGV\"", true},
        {__LINE__, "abort", 128 + SIGABRT, "\"name\":\"crash SIGABRT\"", false},
        {__LINE__, "quit", 128 + SIGQUIT, "\"name\":\"quit SIGQUIT\"", false},
        // With malloc's lock held: nothing in the handler may allocate.
        {__LINE__, "malloc-crash", 128 + SIGSEGV, "\"name\":\"crash SIGSEGV\"", true},
        {__LINE__, "malloc-abort", 128 + SIGABRT, "\"name\":\"crash SIGABRT\"", false},
    };
    const std::string folder = Folder("signals");
    for (const SignalRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line << ": " << row.way);
        const std::string path = folder + "/" + row.way + ".json";
        // A run under random, failing: it keeps its trace in the folder too.
        const child::Ending run = child::RunProgramToItsEnd(
            "trace_probe", std::string("ending ") + row.way,
            "QOR_HOSTED_SCHEDULE=random:5 QOR_HOSTED_TRACE_DIR=" + folder + " " + cTrace + path, "ulimit -c 0;", 30);
        if (row.reported && (cAddressSanitizer || cThreadSanitizer))
            EXPECT_TRUE(run.code != 0 && run.code != 128 + SIGKILL) << run.err;
        else
            EXPECT_EQ(run.code, row.code) << run.err;
        if (emulator::Emulated())
        {
            // The program cannot start itself again under the emulator
            // (emulator.h): the raw records stay, and a line says where;
            // qor-trace tells them from a trace.
            EXPECT_TRUE(Has(run.err, "hosted: the trace was not written to " + path +
                                         ": its converter did not start; the raw records are in " + path +
                                         ".partial\n"))
                << run.err;
            EXPECT_TRUE(Has(Viewed(path + ".partial", {"--summary"}), "the raw records of a run"));
            unlink((path + ".partial").c_str());
            continue;
        }
        EXPECT_EQ(Problems(path), "");
        EXPECT_TRUE((row.reported && cAddressSanitizer) || Has(Slurp(path), row.instant))
            << Slurp(path).substr(0, 3000);
        EXPECT_TRUE(Has(Slurp(path), "\"args\":{\"name\":\"echo\"}"));
        EXPECT_FALSE(Exists(path + ".partial"));
        EXPECT_TRUE(Has(run.err, "hosted: the trace of this run is in " + folder + "/random-5.json\n")) << run.err;
        EXPECT_EQ(Problems(folder + "/random-5.json"), "");
        EXPECT_EQ(Viewed(path, {"--summary"}), "");
        unlink((folder + "/random-5.json").c_str());
    }
}

TEST(TraceNames, EveryLengthAndAnyBytesGiveATraceThatQorTraceAndJsonRead)
{
    const std::string folder = Folder("names");
    const std::string path = folder + "/names.json";
    const child::Ending run = child::RunProgramToItsEnd("trace_probe", "names",
                                                        "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_DEBUG=" + folder +
                                                            "/debug.log " + cTrace + path);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Problems(path), "");
    const child::Outcome strict = child::Run(
        {QOR_PYTHON, "-c", "import json, sys; json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))", path});
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(Viewed(path, {"--summary"}), "");
    EXPECT_EQ(Viewed(path, {"-o", folder + "/names.html"}), "");
    const std::string trace = Slurp(path);
    // A lane's name keeps 63 bytes, a port's 39, each cut before a
    // character that does not fit whole.
    std::string cut = "x";
    for (int i = 0; i < 31; ++i)
        cut += "\u00e9";
    EXPECT_TRUE(Has(trace, "{\"name\":\"" + cut + "\"}}")) << "the lane of x and 40 e-acutes, cut to 63 bytes";
    EXPECT_FALSE(Has(trace, "{\"name\":\"" + cut + "\xc3")) << "no half character";
    std::string port = "x";
    for (int i = 0; i < 12; ++i)
        port += "\u20ac";
    EXPECT_TRUE(Has(trace, "\"ports\":[\"" + port + "\"]")) << "a port of x and 40 euro signs, cut to 37 bytes";
    EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"" + std::string(63, 'a') + "\"}"));
    EXPECT_FALSE(Has(trace, "\"args\":{\"name\":\"" + std::string(64, 'a')));
    // Bytes that are no UTF-8 are written as \xHH; the rest as they are.
    EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"ok\\\\xffok\"}")) << "0xff between letters";
    EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"\\\\xed\\\\xa0\\\\x80\"}")) << "a surrogate";
    EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"tab\\u0009and\\u0001\"}"));
    EXPECT_TRUE(Has(trace, "\"args\":{\"name\":\"quote\\\"back\\\\slash\"}"));
    EXPECT_TRUE(Has(trace, "\"name\":\"debug ok\\\\xffok\",")) << "the line DebugPrintF wrote";
}

TEST(TraceSteps, UnderVirtualTimeEachStepOfTheScheduleIsANanosecondAndTwoRunsAreTheSame)
{
    const std::string folder = Folder("steps");
    std::string traces[2];
    for (std::string& trace : traces)
    {
        const std::string path = folder + "/run.json";
        const child::Ending run = child::RunProgramToItsEnd(
            "trace_probe", "pingpong 3", "QOR_HOSTED_SCHEDULE=random:3 QOR_HOSTED_TIME=virtual " + cTrace + path);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(Problems(path), "");
        trace = Slurp(path);
    }
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_TRUE(Has(traces[0], "\"setting\":\"QOR_HOSTED_SCHEDULE=random:3 QOR_HOSTED_TIME=virtual\""));
    // Program time stands still while the tasks run: the steps alone move
    // the trace's clock, by a nanosecond each, so that no two of main's
    // running spans begin at one time and the run lasts some nanoseconds.
    std::string summary;
    EXPECT_EQ(Viewed(folder + "/run.json", {"--summary"}, &summary), "");
    EXPECT_FALSE(Has(summary, ", over 0\n")) << summary;
    EXPECT_TRUE(Has(summary, " us\n")) << summary;
    std::vector<std::string> starts;
    const std::string running = "\"name\":\"running\",\"pid\":1,\"tid\":1,\"ts\":";
    for (size_t at = 0; (at = traces[0].find(running, at)) != std::string::npos;)
    {
        at += running.size();
        starts.push_back(traces[0].substr(at, traces[0].find(',', at) - at));
    }
    ASSERT_GT(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_LT(std::stod(starts[i - 1]), std::stod(starts[i])) << starts[i - 1] << " then " << starts[i];
}

} // namespace
