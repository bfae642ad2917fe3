// pct:N:D: without a change point (depth 1) a schedule is one order of
// priorities, so two tasks that never block make one of two schedules;
// the change point of depth 2 adds schedules that drop a task in the
// middle of its run; and one number gives one schedule in every run.
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"

#include <gtest/gtest.h>

#include <set>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

using hosted::Mode;
using hosted::Setting;
namespace ht = hosted::testing;

constexpr int kSwitchPoints = 6;
const char kOrder[] = "order: ";

// The order of the two tasks' steps, a letter a step: the schedule.
std::string g_order;

void Spin(char task)
{
    for (int i = 0; i < kSwitchPoints; ++i)
    {
        g_order += task;
        IExec->SetSignal(0, 0);
    }
}

// The main task M makes B and both make kSwitchPoints steps; M waits for
// B's and prints their order.
Task* g_main = nullptr;

void SpinAndTell()
{
    Spin('B');
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

void TwoSpinners()
{
    g_main = IExec->FindTask(nullptr);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "B", NP_Entry, &SpinAndTell, NP_Child, TRUE, TAG_DONE), nullptr);
    Spin('M');
    IExec->Wait(SIGBREAKF_CTRL_E);
    printf("%s%s\n", kOrder, g_order.c_str());
}

std::vector<Setting> Numbers(uint32_t depth, uint64_t count)
{
    std::vector<Setting> settings;
    for (uint64_t number = 1; number <= count; ++number)
    {
        Setting setting{Mode::Pct, number, true};
        setting.depth = depth;
        setting.steps = 2 * kSwitchPoints + 2;
        settings.push_back(setting);
    }
    return settings;
}

// The orders that the runs printed.
std::set<std::string> OrdersOf(const std::vector<hosted::RunResult>& runs)
{
    std::set<std::string> orders;
    for (const hosted::RunResult& run : runs)
    {
        EXPECT_TRUE(ht::Passed(run));
        const size_t at = run.output.find(kOrder);
        if (at != std::string::npos)
            orders.insert(run.output.substr(at + strlen(kOrder), 2 * kSwitchPoints));
    }
    return orders;
}

TEST(ExplorePct, DepthOneMakesOnlyThePriorityOrders)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // B above M: B runs from its making to its end; below: M runs to its
    // wait, then B.
    const std::set<std::string> expected = {"BBBBBBMMMMMM", "MMMMMMBBBBBB"};
    EXPECT_EQ(OrdersOf(ht::RunTestUnderEach(Numbers(1, 40), TwoSpinners)), expected);
}

TEST(ExplorePct, DepthTwoDropsATaskInTheMiddleOfItsRun)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // The change point drops the running task after one of its steps:
    // orders such as MMMBBBBBBMMM, two switches at most.
    const std::set<std::string> orders = OrdersOf(ht::RunTestUnderEach(Numbers(2, 40), TwoSpinners));
    EXPECT_GT(orders.size(), 2u);
    for (const std::string& order : orders)
    {
        int switches = 0;
        for (size_t i = 1; i < order.size(); ++i)
            switches += order[i] != order[i - 1] ? 1 : 0;
        EXPECT_LE(switches, 2) << order;
    }
}

TEST(ExplorePct, OneNumberMakesOneScheduleInEveryRun)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const std::vector<Setting> again(8, Numbers(3, 5).back());
    EXPECT_EQ(OrdersOf(ht::RunTestUnderEach(again, TwoSpinners)).size(), 1u);
}

} // namespace
