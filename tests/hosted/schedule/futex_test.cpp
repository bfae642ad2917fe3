// The wait primitive's own bookkeeping: which threads count as asleep when
// a waiter decides whether spinning would take a CPU from a task.
#include "src/schedule/futex.h"

#include <proto/exec.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

using namespace std::chrono_literals;

int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Tasks asleep until a deadline (a timed Wait, a timer request's sleep)
// are asleep like any other: more of them than there are CPUs must not
// keep the tasks that run from spinning.
TEST(Futex, TasksInTimedSleepsLeaveCpusToSpare)
{
    if (UsableCpus() < 2)
        GTEST_SKIP() << "one CPU: nobody spins";
    ASSERT_TRUE(hosted::detail::CpusToSpare()) << "CPUs to spare before any sleeper";
    const int sleepers = UsableCpus() + 2;
    std::atomic<uint32_t> word{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sleepers; ++i)
        threads.emplace_back([&] {
            IExec->FindTask(nullptr); // the thread becomes a task
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            const int64_t deadline_ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
            while (word.load() == 0 && std::chrono::steady_clock::now() < deadline)
                hosted::detail::FutexWaitUntil(&word, 0, deadline_ns);
        });
    // The sleepers have gone to sleep once CPUs are to spare again; give
    // them generous time to get there.
    bool spare = false;
    for (auto give_up = std::chrono::steady_clock::now() + 20s; !spare && std::chrono::steady_clock::now() < give_up;)
    {
        std::this_thread::sleep_for(10ms);
        spare = hosted::detail::CpusToSpare();
    }
    word.store(1);
    hosted::detail::FutexWake(&word, sleepers);
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(spare) << sleepers << " tasks in timed sleeps counted as awake";
}

} // namespace
