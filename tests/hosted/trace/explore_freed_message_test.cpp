// The trace of a run that reads a message after its receiver freed it:
// the first order of Send (as in explore_send_test.cpp) under the random
// number that fails it, traced, shows the message's freeing and the
// crash, and qor-trace --summary relates them.
#include <qor/qor_message.h>
#include <hosted/schedule.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"
#include "send_scenario.h"
#include "src/base/sanitizers.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <unistd.h>

namespace {

// The faulty first order of the exploration tests' scenario.
void SendAndForget()
{
    send_scenario::SendAndForget<send_scenario::FirstOrderMessage>();
}

using support::Slurp;

// What command prints on its standard output.
std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

TEST(TraceOfAFreedMessage, TheSummaryNamesTheMessageReadAfterItWasFreedAndTheCrash)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    if (exploration::cAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reports the read itself; the poison does not make it crash";
#if defined(HOSTED_UNDER_TSAN)
    GTEST_SKIP() << "ThreadSanitizer reports the read itself, before the poison can make it crash";
#endif
    const std::string tool = std::string(QOR_TOOL_DIR) + "/qor-trace";
    if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no qor-trace in this build";
    const std::optional<hosted::RunResult> failing = hosted::testing::FirstFailingRandomOfTest(SendAndForget, 200);
    ASSERT_TRUE(failing) << "none of 200 runs of random fails";
    ASSERT_TRUE(exploration::ReadFreedMemory(*failing)) << hosted::testing::Report(*failing);

    hosted::Options options;
    options.trace_file = testing::TempDir() + "freed_message_" + std::to_string(getpid()) + ".json";
    unlink(options.trace_file.c_str());
    const hosted::RunResult run = hosted::testing::RunTestUnder(failing->setting, SendAndForget, options);
    ASSERT_TRUE(exploration::ReadFreedMemory(run)) << hosted::testing::Report(run);
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << hosted::testing::Report(run);
    const char* signal = WTERMSIG(run.wait_status) == SIGBUS ? "SIGBUS" : "SIGSEGV";

    const std::string trace = Slurp(options.trace_file);
    ASSERT_NE(trace, "") << "no trace in " << options.trace_file << "\n" << run.output;
    EXPECT_NE(trace.find(std::string("\"name\":\"crash ") + signal + "\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"name\":\"freed\""), std::string::npos) << trace;

    const std::string summary = Output("'" + tool + "' --summary '" + options.trace_file + "'");
    // crash SIGSEGV in TEST after message N (PutMsg by TEST) was freed by receiver at T
    const std::string crash = std::string("crash ") + signal + " in ";
    const size_t at = summary.find(crash);
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string line = summary.substr(at, summary.find('\n', at) - at);
    printf("%s\n", line.c_str());
    EXPECT_NE(line.find(" after message "), std::string::npos) << line;
    EXPECT_NE(line.find(" (PutMsg by "), std::string::npos) << line;
    EXPECT_NE(line.find(") was freed by receiver at "), std::string::npos) << line;
    // The lane that crashed is the sender's, which sent the message.
    const std::string crashed = line.substr(crash.size(), line.find(" after ") - crash.size());
    EXPECT_NE(line.find("(PutMsg by " + crashed + ")"), std::string::npos) << line;
    // The message named is one of the four, and the freed instant names it too.
    const size_t number_at = line.find(" after message ") + sizeof(" after ") - 1;
    const std::string message = line.substr(number_at, line.find(" (") - number_at);
    EXPECT_NE(trace.find("\"args\":{\"message\":\"" + message + "\"}"), std::string::npos) << message << "\n" << trace;
    unlink(options.trace_file.c_str());
}

} // namespace
