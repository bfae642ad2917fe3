// A soak of the example program "test" through pipes: 10,000 break keys
// of every kind, then CTRL-C. The program must take them all, write every
// output line whole, exit with status 0 and hold nothing at its end (the
// child runs with QOR_HOSTED_STRICT=1, so a leak makes its status 1).
//
// The mix keeps the run short: a synchronous message holds main for the
// worker's 2000 ms, so CTRL-E keys are few (three, each waited for); the
// bulk is CTRL-D in bursts written at once (signals do not count: a burst
// may show as fewer lines) and CTRL-F, each waited for until its
// asynchronous message has arrived, so that every CTRL-F makes exactly
// one asynchronous message. One CTRL-E gets a CTRL-F while main waits in
// its synchronous send: the send takes it, and the late reply is awaited.

#include "child_program.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int cKeys = 10000;
constexpr auto cLimit = 60s;

TEST(ExampleSoak, TenThousandBreakKeysThenCtrlC)
{
    const auto started = child::Clock::now();
    child::Launch launch;
    launch.argv = {QOR_EXAMPLE_PROGRAM};
    launch.session = false;
    launch.without_hosted_settings = true;
    launch.env = {{"QOR_HOSTED_STRICT", "1"}};
    launch.ignore_sigpipe = true;
    child::Child program(launch);
    const std::string& ready = example::cPrompts.back();
    ASSERT_TRUE(program.WaitFor([&] { return program.Count(ready) == 1; }, cLimit)) << program.Out() << program.Err();

    auto count = [&](const std::string& line) { return program.Count(line); };
    // The last lines shown, for a failure message.
    auto tail = [&] {
        const std::vector<std::string>& lines = program.Lines();
        std::string out = "\n---- the last lines of standard output:\n";
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
            out += lines[i] + "\n";
        return out + "---- standard error:\n" + program.Err();
    };
    auto await_more = [&](const std::string& line, size_t before) {
        return program.WaitFor([&] { return count(line) > before; }, cLimit);
    };

    std::minstd_rand random(7);
    int keys = 0, d_keys = 0, f_keys = 0, e_keys = 0, f_in_send = 0;
    // A CTRL-F, waited for until its asynchronous message has arrived. Once
    // main has taken it, no CTRL-D of an earlier burst is still to come:
    // the wait that took the CTRL-F took a pending CTRL-D with it.
    auto paced_ctrl_f = [&] {
        const size_t asyncs = count(example::cAsyncReceived);
        ASSERT_TRUE(program.Write(std::string(1, example::cCtrlF)));
        ++f_keys;
        ++keys;
        ASSERT_TRUE(await_more(example::cAsyncReceived, asyncs))
            << "CTRL-F number " << f_keys << " after " << keys << " keys" << tail();
    };
    // Each CTRL-E comes after a paced CTRL-F (so that no CTRL-D line of an
    // earlier burst is still to come) and is waited for: its hook line,
    // then a CTRL-D that main takes only once the send is over. The middle
    // one also gets a CTRL-F while the worker holds the message.
    auto ctrl_e = [&](bool with_ctrl_f) {
        paced_ctrl_f();
        if (HasFatalFailure())
            return;
        const size_t hooks = count(example::cHookCalled), syncs = count(example::cSyncReceived);
        const size_t ds = count(example::cGotCtrlD);
        ASSERT_TRUE(program.Write(std::string(1, example::cCtrlE)));
        ++e_keys;
        ASSERT_TRUE(await_more(example::cHookCalled, hooks)) << tail();
        if (with_ctrl_f)
        {
            ASSERT_TRUE(await_more(example::cSyncReceived, syncs)) << tail();
            ASSERT_TRUE(program.Write(std::string(1, example::cCtrlF)));
            ++f_in_send;
        }
        ASSERT_TRUE(program.Write(std::string(1, example::cCtrlD)));
        ++d_keys;
        ASSERT_TRUE(await_more(example::cGotCtrlD, ds)) << tail();
        keys += with_ctrl_f ? 3 : 2; // besides the paced CTRL-F
    };

    int next_e = 0;
    const int e_at[] = {cKeys / 4, cKeys / 2, 3 * cKeys / 4};
    while (keys < cKeys - 1)
    {
        if (next_e < 3 && keys >= e_at[next_e])
        {
            ctrl_e(next_e == 1);
            if (HasFatalFailure())
                return;
            ++next_e;
            continue;
        }
        if (random() % 20 == 0)
        {
            const int burst = std::min<int>(1 + random() % 40, cKeys - 1 - keys);
            ASSERT_TRUE(program.Write(std::string(burst, example::cCtrlD)));
            d_keys += burst;
            keys += burst;
        }
        else
        {
            paced_ctrl_f();
            if (HasFatalFailure())
                return;
        }
    }
    ASSERT_TRUE(program.Write(std::string(1, example::cCtrlC)));
    ++keys;
    const int status = program.Exit(cLimit);
    const double seconds = std::chrono::duration<double>(child::Clock::now() - started).count();

    EXPECT_EQ(status, 0) << program.Err();
    EXPECT_EQ(keys, cKeys + 0);
    // Every line is one the program writes, whole.
    std::set<std::string> known = {example::cBanner,        example::cOnEntry,       example::cGotCtrlE,
                                   example::cHookCalled,    example::cMessageSignal, example::cSyncReceived,
                                   example::cAsyncReceived, example::cRebound,       example::cWorkerCtrlE,
                                   example::cGotCtrlD,      example::cGotCtrlC,      example::cWorkerCtrlC,
                                   example::cOnExit};
    known.insert(example::cPrompts.begin(), example::cPrompts.end());
    size_t unknown = 0;
    for (const std::string& line : program.Lines())
        if (known.count(line) == 0 && unknown++ < 5)
            ADD_FAILURE() << "a line the program does not write: \"" << line << "\"";
    EXPECT_EQ(unknown, 0u);
    EXPECT_TRUE(program.Out().empty() || program.Out().back() == '\n') << "the last line is not whole";
    // Every paced CTRL-F came back as one asynchronous message; the one sent
    // during a synchronous send was used up by it.
    EXPECT_EQ(count(example::cAsyncReceived), static_cast<size_t>(f_keys));
    EXPECT_EQ(count(example::cRebound), static_cast<size_t>(f_keys));
    EXPECT_EQ(count(example::cWorkerCtrlE), static_cast<size_t>(f_keys));
    EXPECT_EQ(count(example::cSyncReceived), static_cast<size_t>(e_keys));
    EXPECT_EQ(count(example::cHookCalled), static_cast<size_t>(e_keys + f_keys));
    EXPECT_EQ(count(example::cGotCtrlE), static_cast<size_t>(e_keys + f_keys));
    EXPECT_GE(count(example::cGotCtrlD), 3u);
    EXPECT_LE(count(example::cGotCtrlD), static_cast<size_t>(d_keys) + 20); // idle timeouts besides the keys
    EXPECT_EQ(count(example::cGotCtrlC), 1u);
    EXPECT_EQ(count(example::cWorkerCtrlC), 1u);
    EXPECT_EQ(count(example::cOnExit), 1u);
    EXPECT_NE(program.Err().find(example::cExitTitle), std::string::npos) << program.Err();
    std::printf("soak: %d keys (%d CTRL-D, %d CTRL-F, %d CTRL-E, %d CTRL-F during a send, 1 CTRL-C) in %.1f s; "
                "%zu CTRL-D lines, %zu output lines, exit status %d\n",
                keys, d_keys, f_keys + f_in_send, e_keys, f_in_send, seconds, count(example::cGotCtrlD),
                program.Lines().size(), status);
}

} // namespace
