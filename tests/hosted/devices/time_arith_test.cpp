// timer.device's "main" interface: AddTime and SubTime with their carries,
// CmpTime's signs, GetSysTime against the wall clock.
#include <proto/exec.h>
#include <proto/timer.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <time.h>

namespace {

// Seconds from the start of 1970 to the start of 1978: 8 * 365 days plus the leap days of 1972 and
// 1976 are 2922 days, times 86400.
constexpr long kEpoch1978 = 252460800;

// Opens timer.device afresh for each test and fetches its "main" interface into ITimer, through
// which the tests call the time functions directly; no request is ever sent.
class TimeArith : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The port comes first because the request names it as its reply port, and the interface
        // last because it is found through the io_Device that OpenDevice fills in.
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
    void TearDown() override
    {
        // Released in the reverse order of SetUp: the interface belongs to the open device, and
        // the request refers to the port. GoogleTest also runs TearDown after an ASSERT failed in
        // SetUp, so pointers can still be null here.
        if (ITimer)
            IExec->DropInterface(ITimer);
        if (m_Request)
        {
            IExec->CloseDevice(&m_Request->tr_node);
            IExec->FreeSysObject(ASOT_IOREQUEST, m_Request);
        }
        if (m_Port)
            IExec->FreeSysObject(ASOT_PORT, m_Port);
        // Compares what the task still holds with an empty record, so a resource that a test
        // leaves behind fails that test.
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)), hosted::Held{});
    }

    MsgPort* m_Port = nullptr;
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

TEST_F(TimeArith, AddTimeCarriesMicroseconds)
{
    struct Row
    {
        int line;
        timeval dest, src, sum;
    };
    // The pairs sit on both sides of the carry: 500000 + 499999 stays at 999999, while 500000 +
    // 500000 becomes one more second and 0. With 999999 twice the sum is 1999998, so 1 + 2 + 1 = 4
    // seconds and 999998 remain.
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
        // AddTime writes its sum into the first argument, so it works on a copy and the row stays
        // const.
        timeval dest = row.dest;
        ITimer->AddTime(&dest, &row.src);
        EXPECT_EQ(dest.tv_sec, row.sum.tv_sec) << "row of line " << row.line;
        EXPECT_EQ(dest.tv_usec, row.sum.tv_usec) << "row of line " << row.line;
    }
}

TEST_F(TimeArith, SubTimeBorrowsASecond)
{
    struct Row
    {
        int line;
        timeval dest, src, difference;
    };
    // In the third row 200000 - 700000 is negative, so a second is borrowed: 1200000 - 700000 =
    // 500000 microseconds and 5 - 2 - 1 = 2 seconds.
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
    // The second step lands exactly on a full second: 987654 + 12346 = 1000000, so the sum is 1235
    // s and 0 us, and SubTime has to borrow that second back.
    const timeval steps[] = {Tv(0, 1), Tv(0, 12346), Tv(7, 999999), Tv(100, 0)};
    for (const timeval& step : steps)
    {
        timeval t = start;
        ITimer->AddTime(&t, &step);
        ITimer->SubTime(&t, &step);
        EXPECT_EQ(ITimer->CmpTime(&t, &start), 0) << step.tv_sec << " s " << step.tv_usec << " us";
    }
}

TEST_F(TimeArith, CmpTimeIsMinusOneWhenTheFirstIsLater)
{
    struct Row
    {
        int line;
        timeval a, b;
        int32 expected;
    };
    // The sign is the reverse of strcmp's: a later first time gives -1. Tv(11, 0) against Tv(10,
    // 999999) shows that seconds decide before microseconds do.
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
        // A result of 0 or -1 means that next is equal to or later than sys. Equal readings are
        // allowed, since two calls can fall in the same microsecond.
        ASSERT_LE(ITimer->CmpTime(&next, &sys), 0) << "system time went back";
        // Each reading becomes the yardstick for the next, so even a small step back between
        // neighbours is caught.
        sys = next;
    }
}

} // namespace
