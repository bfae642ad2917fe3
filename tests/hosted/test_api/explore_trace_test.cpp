// One number, one schedule: eight tasks passing 10,000 messages round a
// ring, with timer waits, make the same switches in every run of one
// random:N under virtual time, and other switches under other numbers.
// And what a scenario's child reports of its clock.
#include <qor/qor_timer.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"
#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdint.h>
#include <vector>

namespace {

constexpr int kTasks = 8;
constexpr int kTokens = 5;
constexpr int kHops = 10000;
// Runs of one number. Under ThreadSanitizer a switch costs ten times as
// much, so it checks fewer, as the sanitizer presets do with the library's
// tests under random.
#if defined(HOSTED_UNDER_TSAN)
constexpr int kRuns = 5;
#else
constexpr int kRuns = 20;
#endif

// The ring: each task's port, made by the task; the tokens that go round.
struct Ring
{
    Task* main = nullptr;
    MsgPort* ports[kTasks] = {};
    Task* tasks[kTasks] = {};
    Message tokens[kTokens] = {};
    std::atomic<int> ready{0};
    std::atomic<int> hops{0};
    std::atomic<int> retired{0};
};
Ring g_ring;

// Takes the tokens that reach its port and passes each on to the next
// task's port, waiting a little now and then, until the ring has made
// kHops hops; the token that makes one more is retired. Ends on CTRL-C.
void Member()
{
    QOR_Timer timer;
    Task* self = IExec->FindTask(nullptr);
    const int index = static_cast<int>(reinterpret_cast<intptr_t>(self->tc_UserData));
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    g_ring.ports[index] = port;
    g_ring.ready.fetch_add(1);
    IExec->Signal(g_ring.main, SIGBREAKF_CTRL_E);
    const uint32 port_bit = 1UL << port->mp_SigBit;
    for (;;)
    {
        // A wait with a timeout, which virtual time ends at no cost.
        const uint32 got = timer.WaitWithTimeout(port_bit | SIGBREAKF_CTRL_C, 3 + index);
        if (got & SIGBREAKF_CTRL_C)
            break;
        while (Message* token = IExec->GetMsg(port))
        {
            const int hop = g_ring.hops.fetch_add(1) + 1;
            if (hop > kHops)
            {
                if (g_ring.retired.fetch_add(1) + 1 == kTokens)
                    IExec->Signal(g_ring.main, SIGBREAKF_CTRL_F);
                continue;
            }
            if (hop % 97 == index)
                timer.Delay(1 + hop % 3);
            IExec->PutMsg(g_ring.ports[(index + 1) % kTasks], token);
        }
    }
    IExec->FreeSysObject(ASOT_PORT, port);
}

void RunTheRing()
{
    g_ring.main = IExec->FindTask(nullptr);
    for (intptr_t i = 0; i < kTasks; ++i)
    {
        Process* member = IDOS->CreateNewProcTags(NP_Name, "member", NP_Entry, &Member, NP_Child, TRUE, NP_UserData,
                                                  reinterpret_cast<void*>(i), TAG_DONE);
        ASSERT_NE(member, nullptr);
        g_ring.tasks[i] = &member->pr_Task;
    }
    while (g_ring.ready.load() < kTasks)
        IExec->Wait(SIGBREAKF_CTRL_E);
    for (int t = 0; t < kTokens; ++t)
    {
        g_ring.tokens[t].mn_Node.ln_Type = NT_MESSAGE;
        g_ring.tokens[t].mn_Length = sizeof(Message);
        IExec->PutMsg(g_ring.ports[(t * 3) % kTasks], &g_ring.tokens[t]);
    }
    IExec->Wait(SIGBREAKF_CTRL_F);
    for (Task* member : g_ring.tasks)
        IExec->Signal(member, SIGBREAKF_CTRL_C);
}

TEST(ExploreTrace, OneNumberMakesOneScheduleAndOtherNumbersOthers)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const hosted::Setting first{hosted::Mode::Random, 1, true};
    std::vector<hosted::Setting> settings(kRuns, first);
    for (uint64_t number = 2; number <= 4; ++number)
        settings.push_back({hosted::Mode::Random, number, true});
    const std::vector<hosted::RunResult> runs = hosted::testing::RunTestUnderEach(settings, RunTheRing);
    for (const hosted::RunResult& run : runs)
        ASSERT_TRUE(hosted::testing::Passed(run));
    const hosted::RunResult& reference = runs[0];
    EXPECT_GT(reference.switches, static_cast<uint64_t>(kHops));
    for (int run = 1; run < kRuns; ++run)
    {
        EXPECT_EQ(runs[run].switches, reference.switches) << "run " << run + 1;
        EXPECT_EQ(runs[run].trace_hash, reference.trace_hash) << "run " << run + 1;
        // Deadlines pass through the system time's microseconds, so runs
        // agree on the clock to within one.
        EXPECT_NEAR(static_cast<double>(runs[run].clock_ns), static_cast<double>(reference.clock_ns), 1000.0)
            << "run " << run + 1;
    }
    std::set<uint64_t> hashes = {reference.trace_hash};
    for (size_t other = kRuns; other < runs.size(); ++other)
        EXPECT_TRUE(hashes.insert(runs[other].trace_hash).second) << runs[other].setting.Environment();
    printf("%d runs of %s: %llu switches, trace %016llx, clock %llu ns\n", kRuns, first.Environment().c_str(),
           static_cast<unsigned long long>(reference.switches), static_cast<unsigned long long>(reference.trace_hash),
           static_cast<unsigned long long>(reference.clock_ns));
}

TEST(ExploreTrace, TheChildsClockIsVirtualTime)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // A wait of 1,500 ms moves the virtual clock by that (to within the
    // system time's microsecond) and takes no real time.
    auto body = [] {
        QOR_Timer timer;
        const uint64_t before = hosted::ClockNs();
        const auto real_before = std::chrono::steady_clock::now();
        timer.Delay(1500);
        EXPECT_NEAR(static_cast<double>(hosted::ClockNs() - before), 1.5e9, 1000.0);
        EXPECT_LT(std::chrono::steady_clock::now() - real_before, std::chrono::milliseconds(500));
    };
    const hosted::RunResult run = hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body);
    EXPECT_TRUE(hosted::testing::Passed(run));
    EXPECT_GE(run.clock_ns, 1500000000u);
    EXPECT_LT(run.clock_ns, 1600000000u);
}

} // namespace
