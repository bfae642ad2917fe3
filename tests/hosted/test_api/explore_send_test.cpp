// Exploration finds an asynchronous message read after its receiver
// deleted it: a Send that reads mn_ReplyPort after PutMsg (the message's
// first order) fails under one of random:1 to random:200, which fails
// again on every run, and ExploreAll finds it among the schedules of one
// preemption; the library's Send, which reads it before, passes random:1
// to random:1000 and every schedule of one preemption.
#include <qor/qor_message.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include "exploration.h"
#include "send_scenario.h"

#include <gtest/gtest.h>

namespace {

using send_scenario::FirstOrderMessage;
using send_scenario::Payload;
using send_scenario::SendAndForget;

TEST(ExploreSend, TheFirstOrderReadsAFreedMessageAndTheFailingRunReplays)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectFoundAndReplayed(SendAndForget<FirstOrderMessage>, 200, 10);
}

TEST(ExploreSend, TheLibrarysSendPassesAThousandRuns)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectEveryRunPasses(SendAndForget<Payload>, 1000);
}

TEST(ExploreSend, ExploreAllFindsTheFirstOrderWithOnePreemption)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectExploreAllFinds(SendAndForget<FirstOrderMessage>, 1);
}

TEST(ExploreSend, TheLibrarysSendPassesEveryScheduleOfOnePreemption)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    exploration::ExpectAllSchedulesPass(SendAndForget<Payload>, 1);
}

} // namespace
