// timer.device's "main" interface: AddTime and SubTime with their carries,
// CmpTime's signs, GetSysTime against the wall clock.
#include <proto/exec.h>
#include <proto/timer.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include "emulator.h"

#include <hosted/schedule_gtest.h>

#include <algorithm>
#include <stdint.h>
#include <sys/time.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// Seconds from 1970 to 1978: eight years with two leap days (1972 and 1976) make 2922 days, and
// 2922 * 86400 = 252460800. Subtracting it turns a Unix time into one counted from 1978.
constexpr long kEpoch1978 = 252460800;

// Gives each test its own reply port, timer request and "main" interface. The arithmetic tests
// need only the interface; the tests that send TR_GETSYSTIME use the request as well.
class TimeArith : public ::testing::Test
{
protected:
    // The order matters: the request is built with the port as its reply port, and io_Device is
    // set only once OpenDevice has succeeded, so the interface comes last. A failed ASSERT ends
    // SetUp and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        ASSERT_NE(m_Port, nullptr);
        m_Request = static_cast<timerequest*>(IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, m_Port,
                                                                        ASOIOR_Size, sizeof(timerequest), TAG_DONE));
        ASSERT_NE(m_Request, nullptr);
        ASSERT_EQ(IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &m_Request->tr_node, 0), 0);
        ITimer = reinterpret_cast<TimerIFace*>(
            IExec->GetInterface(&m_Request->tr_node.io_Device->dd_Library, "main", 1, nullptr));
        ASSERT_NE(ITimer, nullptr);
    }
    // Undoes SetUp in reverse, since the interface hangs on the open device and the request on its
    // port. The null checks cover a SetUp that stopped halfway.
    void TearDown() override
    {
        if (ITimer)
            IExec->DropInterface(ITimer);
        if (m_Request)
        {
            IExec->CloseDevice(&m_Request->tr_node);
            IExec->FreeSysObject(ASOT_IOREQUEST, m_Request);
        }
        if (m_Port)
            IExec->FreeSysObject(ASOT_PORT, m_Port);
        // Has to stay last: it expects the task to hold nothing, which can be true only after
        // everything above has been given back.
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)), hosted::Held{});
    }

    MsgPort* m_Port = nullptr;
    // Keeps the device open for the whole test and doubles as the request TimesInARow sends, so
    // one task at a time may use it.
    timerequest* m_Request = nullptr;
    TimerIFace* ITimer = nullptr;
};

timeval Tv(long sec, long usec)
{
    timeval t;
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

// The second and third rows sit on either side of the carry: 999999 us stays, 1000000 us becomes a
// second and 0. In the fourth, 999999 + 999999 = 1999998 leaves 999998 and carries 1, so 1 + 2 + 1
// = 4 s. The last source is 4294967295 ms, the largest count 32 bits hold.
TEST_F(TimeArith, AddTimeCarriesMicroseconds)
{
    struct Row
    {
        int line;
        timeval dest, src, sum;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, Tv(0, 0), Tv(0, 0), Tv(0, 0)},
        {__LINE__, Tv(1, 500000), Tv(0, 499999), Tv(1, 999999)},
        {__LINE__, Tv(1, 500000), Tv(0, 500000), Tv(2, 0)},
        {__LINE__, Tv(1, 999999), Tv(2, 999999), Tv(4, 999998)},
        {__LINE__, Tv(1500000000, 1), Tv(1, 999999), Tv(1500000002, 0)},
        {__LINE__, Tv(0, 0), Tv(4294967, 295000), Tv(4294967, 295000)},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        // AddTime writes its sum into its first argument, and the rows are const.
        timeval dest = row.dest;
        ITimer->AddTime(&dest, &row.src);
        EXPECT_EQ(dest.tv_sec, row.sum.tv_sec) << "row of line " << row.line;
        EXPECT_EQ(dest.tv_usec, row.sum.tv_usec) << "row of line " << row.line;
    }
}

// In the third row 200000 - 700000 is -500000, so a second is borrowed: 500000 us, and 5 - 2 - 1 =
// 2 s. No row subtracts a later time from an earlier one.
TEST_F(TimeArith, SubTimeBorrowsASecond)
{
    struct Row
    {
        int line;
        timeval dest, src, difference;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, Tv(5, 0), Tv(5, 0), Tv(0, 0)},
        {__LINE__, Tv(5, 700000), Tv(2, 200000), Tv(3, 500000)},
        {__LINE__, Tv(5, 200000), Tv(2, 700000), Tv(2, 500000)},
        {__LINE__, Tv(5, 0), Tv(0, 1), Tv(4, 999999)},
        {__LINE__, Tv(1, 0), Tv(0, 999999), Tv(0, 1)},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        timeval dest = row.dest;
        ITimer->SubTime(&dest, &row.src);
        EXPECT_EQ(dest.tv_sec, row.difference.tv_sec) << "row of line " << row.line;
        EXPECT_EQ(dest.tv_usec, row.difference.tv_usec) << "row of line " << row.line;
    }
}

TEST_F(TimeArith, SubTimeUndoesAddTime)
{
    const timeval start = Tv(1234, 987654);
    // The second step lands exactly on the carry: 987654 + 12346 = 1000000 gives 1235 s 0 us, and
    // SubTime must borrow that second back. The first and last steps carry nothing.
    const timeval steps[] = {Tv(0, 1), Tv(0, 12346), Tv(7, 999999), Tv(100, 0)};
    for (const timeval& step : steps)
    {
        timeval t = start;
        ITimer->AddTime(&t, &step);
        ITimer->SubTime(&t, &step);
        EXPECT_EQ(ITimer->CmpTime(&t, &start), 0) << step.tv_sec << " s " << step.tv_usec << " us";
    }
}

// The sign is the reverse of strcmp's. The rows with 10 s 999999 us against 11 s 0 us show that
// seconds decide before microseconds do.
TEST_F(TimeArith, CmpTimeIsMinusOneWhenTheFirstIsLater)
{
    struct Row
    {
        int line;
        timeval a, b;
        int32 expected;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, Tv(10, 5), Tv(10, 5), 0},
        {__LINE__, Tv(11, 0), Tv(10, 999999), -1},
        {__LINE__, Tv(10, 999999), Tv(11, 0), 1},
        {__LINE__, Tv(10, 6), Tv(10, 5), -1},
        {__LINE__, Tv(10, 5), Tv(10, 6), 1},
        {__LINE__, Tv(0, 0), Tv(0, 0), 0},
        // clang-format on
    };
    for (const Row& row : rows)
        EXPECT_EQ(ITimer->CmpTime(&row.a, &row.b), row.expected) << "row of line " << row.line;
}

TEST_F(TimeArith, GetSysTimeCountsFrom1978AndNeverGoesBack)
{
    timeval wall;
    gettimeofday(&wall, nullptr);
    timeval sys;
    ITimer->GetSysTime(&sys);
    EXPECT_GE(sys.tv_usec, 0);
    EXPECT_LT(sys.tv_usec, 1000000);
    // Anchored to the wall clock at start; the wall clock may have been
    // set since, so only roughly.
    EXPECT_NEAR(static_cast<double>(sys.tv_sec), static_cast<double>(wall.tv_sec - kEpoch1978), 5.0);
    for (int i = 0; i < 1000; ++i)
    {
        timeval next;
        ITimer->GetSysTime(&next);
        // A result of 1 would mean next is earlier than sys; equal times pass here, and the
        // uniqueness tests below are stricter.
        ASSERT_LE(ITimer->CmpTime(&next, &sys), 0) << "system time went back";
        sys = next;
    }
}

// Where a system time comes from: the interface, the device's
// TR_GETSYSTIME, or each in turn.
enum class Source
{
    Interface,
    Device,
    Both
};

int64_t Microseconds(const timeval& t)
{
    // Widened before the multiplication: where long has 32 bits, 2148 s * 1000000 would already
    // overflow.
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

// count system times back to back from source, in microseconds.
std::vector<int64_t> TimesInARow(TimerIFace* itimer, timerequest* request, Source source, int count)
{
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        timeval t;
        // Both takes even calls from the interface and odd ones from the device, so the two ways
        // are checked as one sequence and not just each against itself.
        if (source == Source::Interface || (source == Source::Both && i % 2 == 0))
            itimer->GetSysTime(&t);
        else
        {
            request->tr_node.io_Command = TR_GETSYSTIME;
            // DoIO returns only when the request is finished, so tr_time can be read and the
            // request reused at once. ASSERT_EQ would not compile here, as it needs a function
            // returning void.
            EXPECT_EQ(IExec->DoIO(&request->tr_node), 0);
            t = request->tr_time;
        }
        EXPECT_GE(t.tv_usec, 0);
        EXPECT_LT(t.tv_usec, 1000000);
        times.push_back(Microseconds(t));
    }
    return times;
}

// The first place where times do not increase, or -1.
int FirstNotIncreasing(const std::vector<int64_t>& times)
{
    // Equal neighbours count as a failure too: 5, 7, 7, 9 gives 2, the index of the later one.
    // Fewer than two times give -1.
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] <= times[i - 1])
            return static_cast<int>(i);
    return -1;
}

struct UniqueRow
{
    int line;
    Source source;
};

// clang-format off
const UniqueRow kUniqueRows[] = {
    {__LINE__, Source::Interface},
    {__LINE__, Source::Device},
    {__LINE__, Source::Both},
};
// clang-format on

// Two calls never give the same time, however close together (back to
// back, 2,000 in a row, most fall within one microsecond of the clock).
TEST_F(TimeArith, GetSysTimeIsUniqueAndIncreasingFromCallToCall)
{
    for (const UniqueRow& row : kUniqueRows)
    {
        const std::vector<int64_t> times = TimesInARow(ITimer, m_Request, row.source, 2000);
        const int at = FirstNotIncreasing(times);
        EXPECT_EQ(at, -1) << "row of line " << row.line << ": call " << at << " gave "
                          << (at > 0 ? times[static_cast<size_t>(at)] : 0) << " after "
                          << (at > 0 ? times[static_cast<size_t>(at) - 1] : 0);
    }
}

// Also between tasks: two that read the time at once never get the same.
TEST_F(TimeArith, TwoTasksNeverGetTheSameSystemTime)
{
    std::vector<int64_t> theirs;
    std::thread other([&] {
        // Made inside the thread because a port signals the task that allocated it, and DoIO waits
        // in the calling task. Only the interface is shared with the main task.
        MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        auto* request = static_cast<timerequest*>(IExec->AllocSysObjectTags(
            ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, sizeof(timerequest), TAG_DONE));
        // A failure returns from the lambda alone; the thread still ends and can be joined.
        ASSERT_EQ(IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &request->tr_node, 0), 0);
        theirs = TimesInARow(ITimer, request, Source::Both, 2000);
        IExec->CloseDevice(&request->tr_node);
        IExec->FreeSysObject(ASOT_IOREQUEST, request);
        IExec->FreeSysObject(ASOT_PORT, port);
    });
    const std::vector<int64_t> mine = TimesInARow(ITimer, m_Request, Source::Both, 2000);
    // theirs belongs to the other thread until this join; reading it earlier would be a data race.
    other.join();
    EXPECT_EQ(FirstNotIncreasing(mine), -1);
    EXPECT_EQ(FirstNotIncreasing(theirs), -1);
    std::vector<int64_t> all = mine;
    all.insert(all.end(), theirs.begin(), theirs.end());
    // Sorting brings equal times together: 1, 3, 5 and 2, 3, 6 become 1, 2, 3, 3, 5, 6, where
    // adjacent_find stops at the 3s. With each list strictly increasing, such a pair must come
    // from both tasks.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a time given to both tasks";
}

// Under virtual time the clock stands still while a task runs: the times
// still increase, a microsecond a call.
TEST_F(TimeArith, GetSysTimeIncreasesWhileVirtualTimeStandsStill)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    auto body = [this] {
        for (const UniqueRow& row : kUniqueRows)
        {
            const std::vector<int64_t> times = TimesInARow(ITimer, m_Request, row.source, 2000);
            EXPECT_EQ(FirstNotIncreasing(times), -1) << "row of line " << row.line;
            // 2000 times have 1999 gaps. As each gap is at least 1 us by the check above, a span
            // of exactly 1999 means that every gap is 1 us and the clock added nothing.
            EXPECT_EQ(times.back() - times.front(), 1999) << "row of line " << row.line;
        }
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
}

} // namespace
