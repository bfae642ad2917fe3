#ifndef QOR_TESTS_HOSTED_EXPLORATION_H
#define QOR_TESTS_HOSTED_EXPLORATION_H
/* What the tests of schedules share. Their scenarios run in children of
   the test program itself, which an emulator of another processor
   (qemu-user, which names itself in QOR_EMULATOR) cannot start again: the
   schedules are tried on the host's processor. For planted faults: a use
   of freed memory is seen by AddressSanitizer's report, or, in a build
   without it, by the stand-in's poison of freed blocks (freed_poison.h):
   the scenario's objects are made Poisoned, and a pointer read from one
   after its delete ends the run with SIGSEGV or names the poison's
   address in a stop of the stand-in. A fault is found when some N of
   random:N fails so and fails the same way each time it runs again. */

#include <hosted/schedule_gtest.h>

#include "emulator.h"

#include "src/base/freed_poison.h"
#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace exploration {

#if defined(HOSTED_UNDER_ASAN)
inline constexpr bool cAddressSanitizer = true;
#else
inline constexpr bool cAddressSanitizer = false;
#endif

/* What AddressSanitizer says of a read or write of freed memory. */
inline constexpr const char* cUseAfterFree = "heap-use-after-free";

/* T whose objects the stand-in's poison fills as they are deleted
   (through T's virtual destructor, so a delete through a base poisons
   the whole object). Under AddressSanitizer the poison does nothing and
   the sanitizer watches the freed object itself. */
template <class T>
class Poisoned : public T
{
public:
    using T::T;
    static void operator delete(void* memory, size_t bytes)
    {
        hosted::detail::PoisonBytes(memory, bytes);
        ::operator delete(memory);
    }
};

/* Whether run failed by reading freed memory: a sanitizer's report of a
   heap use after free, or without one, SIGSEGV or SIGBUS from following a
   poisoned pointer or the poison's address in the stand-in's stop. */
inline bool ReadFreedMemory(const hosted::RunResult& run)
{
    if (run.passed)
        return false;
    // AddressSanitizer's report, or ThreadSanitizer's, which sees the
    // freed block before the poison's pointer is followed.
    if (run.output.find(cUseAfterFree) != std::string::npos)
        return true;
    if (cAddressSanitizer)
        return false;
    const bool fault =
        WIFSIGNALED(run.wait_status) && (WTERMSIG(run.wait_status) == SIGSEGV || WTERMSIG(run.wait_status) == SIGBUS);
    char address[32];
    snprintf(address, sizeof address, "%#lx", static_cast<unsigned long>(hosted::detail::kFreedPoison));
    return fault || run.output.find(address) != std::string::npos;
}

inline double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

/* Expects one of random:1 to random:most to fail body as failed_so
   says, and to fail so again in each of replays runs. The figures go to
   the test's output and its properties. */
inline void ExpectFoundAndReplayed(const std::function<void()>& body, uint64_t most, int replays,
                                   bool (*failed_so)(const hosted::RunResult&) = ReadFreedMemory)
{
    const auto start = std::chrono::steady_clock::now();
    const std::optional<hosted::RunResult> failing = hosted::testing::FirstFailingRandomOfTest(body, most);
    const double search_ms = MillisecondsSince(start);
    ASSERT_TRUE(failing) << "none of " << most << " runs of random fails";
    ASSERT_TRUE(failed_so(*failing)) << hosted::testing::Report(*failing);
    int failed_again = 0;
    const std::vector<hosted::Setting> again(replays, failing->setting);
    for (const hosted::RunResult& run : hosted::testing::RunTestUnderEach(again, body))
    {
        const bool same = failed_so(run);
        failed_again += same ? 1 : 0;
        EXPECT_TRUE(same) << hosted::testing::Report(run);
    }
    const uint64_t number = failing->setting.number;
    ::testing::Test::RecordProperty("first_failing", std::to_string(number));
    ::testing::Test::RecordProperty("replays_failed", std::to_string(failed_again));
    printf("first failing: %s after %.0f ms; it failed again %d times of %d\n", failing->setting.Environment().c_str(),
           search_ms, failed_again, replays);
}

/* Expects ExploreAll within preemptions to find a schedule that fails
   body as failed_so says, and the schedule, run again alone, to fail so
   again. The number of schedules to it goes to the test's output and its
   properties. */
inline void ExpectExploreAllFinds(const std::function<void()>& body, uint32_t preemptions,
                                  const std::function<bool(const hosted::RunResult&)>& failed_so = ReadFreedMemory)
{
    const auto start = std::chrono::steady_clock::now();
    hosted::ExploreOptions options;
    options.bound = preemptions;
    options.bounding = hosted::Bounding::Preemptions;
    const hosted::Exploration found = hosted::testing::ExploreTest(body, options);
    const double search_ms = MillisecondsSince(start);
    ASSERT_TRUE(found.first_failing) << "none of the " << found.schedules << " schedules with at most " << preemptions
                                     << " preemptions fails";
    ASSERT_TRUE(failed_so(*found.first_failing)) << hosted::testing::Report(*found.first_failing);
    const hosted::RunResult again = hosted::testing::RunTestUnder(found.first_failing->setting, body);
    EXPECT_TRUE(failed_so(again)) << hosted::testing::Report(again);
    ::testing::Test::RecordProperty("schedules_to_failure", std::to_string(found.schedules));
    printf("first failing of ExploreAll: schedule %llu (%s) after %.0f ms\n",
           static_cast<unsigned long long>(found.schedules), found.first_failing->setting.Environment().c_str(),
           search_ms);
}

/* The same, for a failure whose output shows sign. */
inline void ExpectExploreAllFinds(const std::function<void()>& body, uint32_t preemptions, const char* sign)
{
    ExpectExploreAllFinds(body, preemptions, [sign](const hosted::RunResult& run) {
        return !run.passed && run.output.find(sign) != std::string::npos;
    });
}

/* Expects every schedule within options' bound to pass body, the space
   exhausted; the count and the time go to the test's output. */
inline void ExpectAllSchedulesPass(const std::function<void()>& body, const hosted::ExploreOptions& options)
{
    const auto start = std::chrono::steady_clock::now();
    const ::testing::AssertionResult passed = hosted::testing::AllSchedulesPass(body, options);
    EXPECT_TRUE(passed);
    printf("%s, in %.0f ms\n", passed.message(), MillisecondsSince(start));
}

/* The same within preemptions. */
inline void ExpectAllSchedulesPass(const std::function<void()>& body, uint32_t preemptions)
{
    hosted::ExploreOptions options;
    options.bound = preemptions;
    options.bounding = hosted::Bounding::Preemptions;
    ExpectAllSchedulesPass(body, options);
}

/* Expects count runs of random (1 to count) to pass body; the time they took goes to
   the test's output. */
inline void ExpectEveryRunPasses(const std::function<void()>& body, uint64_t count)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hosted::testing::RandomRunsPass(body, count));
    printf("%llu runs of random passed in %.0f ms\n", static_cast<unsigned long long>(count), MillisecondsSince(start));
}

} // namespace exploration

#endif
