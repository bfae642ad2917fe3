// The example's whole sequence as one deterministic run: under the
// platform's schedule and virtual time, with its break keys scripted, the
// program starts, sends the worker a message (CTRL-E, the worker holds it
// 2 s), asks for a rebound (CTRL-F, a CTRL-E back and an asynchronous
// message), idles through two 5 s timeouts (two CTRL-Ds) and quits
// (CTRL-C, the requester). What it writes on standard output, standard
// error and to the debug output is compared with the transcript kept in
// golden/, and is the same, byte for byte, in every run.
#include "child_program.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

// Virtual milliseconds from the start: CTRL-E at 1 s (replied at 3 s),
// CTRL-F at 4 s (the rebound's message held until 6 s), two timeouts at
// 11 s and 16 s, CTRL-C at 17 s.
constexpr const char* cKeys = "1000:e 4000:f 17000:c";
constexpr int cRuns = 20;

using support::Slurp;

struct Transcript
{
    int status = -1;
    std::string out, err, debug;
    std::chrono::steady_clock::duration took{};

    std::string Whole() const
    {
        return "== standard output\n" + out + "== standard error\n" + err + "== debug output\n" + debug;
    }
};

// One run, with the address space laid out the same each time (setarch
// -R), so that the addresses the debug output shows repeat too.
Transcript RunScripted(const std::string& folder)
{
    const std::string debug = folder + "/debug.txt";
    unlink(debug.c_str());
    child::Launch launch;
    launch.argv = {"/bin/sh", "-c", "exec setarch -R " QOR_EXAMPLE_PROGRAM};
    launch.without_hosted_settings = true;
    launch.env = {{"QOR_HOSTED_SCHEDULE", "platform"},
                  {"QOR_HOSTED_TIME", "virtual"},
                  {"QOR_HOSTED_KEYS", cKeys},
                  {"QOR_HOSTED_STRICT", "1"},
                  {"QOR_HOSTED_DEBUG", debug}};
    // ThreadSanitizer sleeps a second at exit unless told otherwise; that
    // second is the sanitizer's, not the program's.
    const char* tsan = getenv("TSAN_OPTIONS");
    launch.env.emplace_back("TSAN_OPTIONS", std::string(tsan ? tsan : "") + " atexit_sleep_ms=0");
    launch.in = child::Launch::In::Null;
    const auto start = std::chrono::steady_clock::now();
    const child::Outcome outcome = child::Run(launch);
    Transcript t;
    t.took = std::chrono::steady_clock::now() - start;
    t.status = outcome.status;
    t.out = outcome.out;
    t.err = outcome.err;
    t.debug = Slurp(debug);
    return t;
}

// Addresses differ from build to build: the kept transcript shows them as
// ADDRESS.
std::string WithoutAddresses(const std::string& text)
{
    std::string shown;
    for (size_t i = 0; i < text.size();)
    {
        const size_t prefix = text.compare(i, 2, "0x") == 0 ? 2 : text[i] == '@' ? 1 : 0;
        size_t digits = 0;
        while (prefix && i + prefix + digits < text.size() &&
               isxdigit(static_cast<unsigned char>(text[i + prefix + digits])))
            ++digits;
        if (digits >= 6)
        {
            shown += text.substr(i, prefix) + "ADDRESS";
            i += prefix + digits;
        }
        else
            shown += text[i++];
    }
    return shown;
}

TEST(ExampleGolden, TheScriptedSequenceMatchesTheTranscriptAndRepeatsByteForByte)
{
    char folder[] = "/tmp/qor-golden-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const Transcript first = RunScripted(folder);
    ASSERT_EQ(first.status, 0) << first.Whole();

    const std::string kept = Slurp(QOR_EXAMPLE_GOLDEN);
    ASSERT_FALSE(kept.empty()) << "no transcript at " QOR_EXAMPLE_GOLDEN;
    EXPECT_EQ(WithoutAddresses(first.Whole()), kept);

    auto fastest = first.took;
    for (int run = 1; run < cRuns; ++run)
    {
        const Transcript again = RunScripted(folder);
        EXPECT_EQ(again.Whole(), first.Whole()) << "run " << run + 1 << " of " << cRuns;
        if (again.took < fastest)
            fastest = again.took;
    }
    // 17 s of the program's time; the fastest run bounds what the program
    // needs, whatever else the machine does meanwhile.
    EXPECT_LT(fastest, std::chrono::seconds(1));
    unlink((std::string(folder) + "/debug.txt").c_str());
    rmdir(folder);
}

} // namespace
