// QOR_Timer: timeouts, signals, CTRL-D, the split of times into the
// request, fractional delays, the settling wait of the destructor, every
// failure of the constructor, and waits that allocate nothing.
#include <qor/qor_timer.h>
#include <qor/qor_exception.h>

#include <dos/dos.h>
#include <dos/dostags.h>
#include <interfaces/timer.h>
#include <proto/dos.h>
#include <proto/exec.h>

#include <hosted/accounting.h>
#include <hosted/faults.h>
#include <hosted/program_clock.h>
#include <hosted/schedule.h>
#include <hosted/schedule_gtest.h>

#include <gtest/gtest.h>

#include "exception_report.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "hosted/emulator.h"
#include "in_another_task.h"
#include "system_time.h"
#include "src/base/sanitizers.h"

// ---- Counting the calling thread's heap allocations --------------------

using qor_test::InAnotherTask;

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
void Count()
{
    if (t_counting)
        ++g_allocations;
}
} // namespace

void* operator new(std::size_t size)
{
    Count();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    Count();
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    Count();
    return std::malloc(size != 0 ? size : 1);
}
// Out of line, so that the compiler does not pair a free() it sees with
// the new of the caller.
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

// The C allocator too, where no sanitizer owns it.
#if !defined(HOSTED_UNDER_ASAN) && !defined(HOSTED_UNDER_TSAN) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size)
{
    Count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size)
{
    Count();
    return __libc_realloc(p, size);
}
}
#endif

namespace {

constexpr int cErrUser = 65536;

// Opens the request, its time and the device's clock to the test.
class TimerProbe : public qor_test::ClockedTimer
{
public:
    timeval& RequestTime() { return m_TimerRequest->tr_time; }
    uint32 TimerBit() const { return 1UL << m_TimerPort->mp_SigBit; }
    // Starts the request for the absolute system time when, without
    // waiting; Collect takes it back.
    void StartAt(const timeval& when)
    {
        m_TimerRequest->tr_node.io_Command = TR_ADDREQUEST;
        m_TimerRequest->tr_time = when;
        IExec->SendIO(&m_TimerRequest->tr_node);
    }
    void Collect()
    {
        IExec->WaitIO(&m_TimerRequest->tr_node);
        IExec->SetSignal(0, TimerBit());
    }
    // The port raises bit instead of its own; returns the one it had.
    int8 RaiseOnReply(int8 bit)
    {
        const int8 own = static_cast<int8>(m_TimerPort->mp_SigBit);
        m_TimerPort->mp_SigBit = static_cast<uint8>(bit);
        return own;
    }
};

long long Micros(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

uint32 Pending(uint32 mask)
{
    return IExec->SetSignal(0, 0) & mask;
}

void Raise(uint32 mask)
{
    IExec->Signal(IExec->FindTask(NULL), mask);
}

// The program's time: virtual under QOR_HOSTED_TIME=virtual.
using Clock = hosted::ProgramClock;

long long MillisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using qor_test::Report;

class QorTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IExec->SetSignal(0, SIGBREAKF_CTRL_D);
        m_Bit = IExec->AllocSignal(-1);
        ASSERT_GE(m_Bit, 0);
    }
    void TearDown() override
    {
        hosted::ClearFaults();
        IExec->FreeSignal(static_cast<int8>(m_Bit));
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_D), 0u) << "a CTRL-D was left pending";
        EXPECT_TRUE(hosted::HeldBy() == m_Before) << "the test left something held";
    }

    uint32 Bit() const { return 1UL << m_Bit; }

    hosted::Held m_Before = hosted::HeldBy();
    int m_Bit = -1;
};

TEST_F(QorTimer, WaitsThatEndAtOnceLeaveTheRequestAlone)
{
    TimerProbe timer;
    timer.RequestTime() = {12345, 678};

    EXPECT_EQ(timer.WaitWithTimeout(0, 0), 0u);
    timer.Delay(0);
    timer.MicroDelay(-1.0);
    timer.MicroDelay(-0.001);
    timer.MicroDelay(std::nan(""));
    timer.MicroDelay(-std::numeric_limits<double>::infinity());
    Raise(Bit());
    EXPECT_EQ(timer.WaitWithTimeout(Bit(), 0), Bit()) << "a mask without a timeout waits for the mask";
    Raise(SIGBREAKF_CTRL_D);
    EXPECT_EQ(timer.WaitWithTimeout(Bit(), 0), SIGBREAKF_CTRL_D);

    EXPECT_EQ(timer.RequestTime().tv_sec, 12345);
    EXPECT_EQ(timer.RequestTime().tv_usec, 678);
}

TEST_F(QorTimer, WaitsEndBySignalCtrlDOrTimeout)
{
    struct Row
    {
        int line;
        uint32 raised; // before the wait; 0: none
        uint32 ms;
        bool timer_bit; // the result holds the timer's bit
        uint32 own;     // the result's bits besides the timer's
        long long min_ms;
    };
    const uint32 bit = Bit();
    const Row rows[] = {
        // clang-format off
        { __LINE__, 0, 60, true, 0, 60 },
        { __LINE__, bit, 10000, false, bit, 0 },
        { __LINE__, SIGBREAKF_CTRL_D, 10000, false, SIGBREAKF_CTRL_D, 0 },
        { __LINE__, static_cast<uint32>(bit | SIGBREAKF_CTRL_D), 10000, false,
          static_cast<uint32>(bit | SIGBREAKF_CTRL_D), 0 },
        // The next wait after an aborted one runs its full time.
        { __LINE__, 0, 30, true, 0, 30 },
        // clang-format on
    };
    TimerProbe timer;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        if (row.raised != 0)
            Raise(row.raised);
        const auto start = Clock::now();
        const uint32 got = timer.WaitWithTimeout(bit, row.ms);
        const long long took = MillisSince(start);
        EXPECT_EQ((got & timer.TimerBit()) != 0, row.timer_bit);
        EXPECT_EQ(got & ~timer.TimerBit(), row.own);
        EXPECT_GE(took, row.min_ms);
        EXPECT_LT(took, 5000);
        EXPECT_EQ(Pending(bit | SIGBREAKF_CTRL_D), 0u) << "what ended the wait is consumed";
    }
}

// A caller's signal that comes with the timeout is returned with the
// timer's bit. The signal is the port signal of a second timer's request
// that falls due with the first one's, so that the device completes both
// within microseconds; a round whose wait woke before the second bit was
// there is tried again.
TEST_F(QorTimer, SignalAndTimeoutTogetherReturnBothBits)
{
    TimerProbe timer;
    TimerProbe other;
    const uint32 own = other.TimerBit();
    int both = 0;
    int rounds = 0;
    for (; rounds < 200 && both == 0; ++rounds)
    {
        other.StartAt(qor_test::AfterTheNextCall(timer.Now(), 2000));
        const uint32 got = timer.WaitWithTimeout(own, 2);
        other.Collect();
        EXPECT_NE(got, 0u);
        EXPECT_EQ(got & ~(own | timer.TimerBit()), 0u);
        if ((got & own) && (got & timer.TimerBit()))
            ++both;
    }
    EXPECT_EQ(both, 1) << "no round in " << rounds << " returned both bits";
}

TEST_F(QorTimer, DelayRunsItsTimeUnlessCtrlDEndsIt)
{
    TimerProbe timer;
    auto start = Clock::now();
    timer.Delay(40);
    EXPECT_GE(MillisSince(start), 40);

    Raise(SIGBREAKF_CTRL_D);
    start = Clock::now();
    timer.Delay(10000);
    EXPECT_LT(MillisSince(start), 5000);
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_D), 0u);
}

// A CTRL-D that comes with a Delay's timeout shortened nothing and stays
// pending for the caller. It comes from a second request, due at the same
// time, whose port raises CTRL-D: under platform with virtual time the
// clock stands still while the task runs, so both deadlines are the same
// (the Delay's own GetSysTime a microsecond later, as every next call),
// and the device delivers the replies together.
TEST_F(QorTimer, ACtrlDThatComesWithADelaysTimeoutStaysPending)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    const auto body = [] {
        TimerProbe timer;
        TimerProbe other;
        const int8 own = other.RaiseOnReply(SIGBREAKB_CTRL_D);
        const timeval when = qor_test::AfterTheNextCall(timer.Now(), 1000000);
        other.StartAt(when);
        timer.Delay(1000);
        EXPECT_GE(Micros(timer.Now()), Micros(when)) << "the CTRL-D ended the delay before its time";
        EXPECT_EQ(Pending(SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D) << "the CTRL-D that came with the timeout was lost";
        other.Collect();
        other.RaiseOnReply(own);
        IExec->SetSignal(0, SIGBREAKF_CTRL_D);
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
}

TEST_F(QorTimer, TimeoutIsSplitIntoSecondsAndMicroseconds)
{
    struct Row
    {
        int line;
        uint32 ms;
        long long sec, usec;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, 1, 0, 1000 },
        { __LINE__, 999, 0, 999000 },
        { __LINE__, 1500, 1, 500000 },
        { __LINE__, 4294967295u, 4294967, 295000 },
        // clang-format on
    };
    TimerProbe timer;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        Raise(Bit()); // ends the wait at once; the request keeps its time
        const timeval before = timer.Now();
        timer.WaitWithTimeout(Bit(), row.ms);
        const timeval after = timer.Now();
        const long long start = Micros(timer.RequestTime()) - (row.sec * 1000000 + row.usec);
        EXPECT_GE(start, Micros(before));
        EXPECT_LE(start, Micros(after));
        EXPECT_LT(timer.RequestTime().tv_usec, 1000000);
    }
}

TEST_F(QorTimer, MicroDelayWaitsFractionsOfAMillisecond)
{
    struct Row
    {
        int line;
        double ticks;
        long long sec, usec;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, 0.0, 0, 0 },
        { __LINE__, 0.25, 0, 250 },
        { __LINE__, 1.5, 0, 1500 },
        { __LINE__, 20.0005, 0, 20000 },
        { __LINE__, 1000.25, 1, 250 },
        // clang-format on
    };
    TimerProbe timer;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        const timeval before = timer.Now();
        timer.MicroDelay(row.ticks);
        const timeval after = timer.Now();
        const long long wake = Micros(timer.RequestTime());
        const long long start = wake - (row.sec * 1000000 + row.usec);
        EXPECT_GE(start, Micros(before));
        EXPECT_LE(start, Micros(after));
        EXPECT_GE(Micros(after), wake) << "woke before its time";
    }
}

TEST_F(QorTimer, MicroDelayIsNotEndedByCtrlD)
{
    TimerProbe timer;
    Raise(SIGBREAKF_CTRL_D);
    const auto start = Clock::now();
    timer.MicroDelay(30.0);
    EXPECT_GE(MillisSince(start), 30);
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D);
    IExec->SetSignal(0, SIGBREAKF_CTRL_D);
}

TEST_F(QorTimer, DestructorSettlesForOneMillisecond)
{
    auto* timer = new TimerProbe;
    auto start = Clock::now();
    delete timer;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));

    // A pending CTRL-D ends that wait early and is consumed by it.
    timer = new TimerProbe;
    Raise(SIGBREAKF_CTRL_D);
    delete timer;
    EXPECT_EQ(Pending(SIGBREAKF_CTRL_D), 0u);
}

TEST_F(QorTimer, ConstructorFailuresThrowAndReleaseEverything)
{
    struct Row
    {
        int line;
        hosted::Fault fault;
        const char* message;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, hosted::Fault::PortAlloc, "Cannot allocate timer port " },
        { __LINE__, hosted::Fault::IORequestAlloc, "Cannot creater time request" },
        { __LINE__, hosted::Fault::OpenDevice, "Cannot open timer.device" },
        { __LINE__, hosted::Fault::DeviceBase, "No TimerBase (huh?)" },
        { __LINE__, hosted::Fault::GetInterface, "No Timer Interface." },
        // clang-format on
    };
    const hosted::Held before = hosted::HeldBy();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        hosted::FailNext(row.fault);
        try
        {
            QOR_Timer timer;
            ADD_FAILURE() << "no exception";
        }
        catch (const QOR_Exception& e)
        {
            hosted::ClearFaults();
            // The timer gave back all it had; only the exception's own
            // libraries, interfaces and strings are held.
            const hosted::Held now = hosted::HeldBy();
            EXPECT_EQ(now.ports, before.ports);
            EXPECT_EQ(now.signals, before.signals);
            EXPECT_EQ(now.io_requests, before.io_requests);
            EXPECT_EQ(now.device_opens, before.device_opens);
            EXPECT_EQ(now.interfaces, before.interfaces + 2);
            EXPECT_EQ(now.library_opens, before.library_opens + 2);

            EXPECT_EQ(e.GetErrorCode(), cErrUser);
            const std::string report = Report(e);
            const std::string head = "File: qor_timer@ Line: ";
            EXPECT_EQ(report.rfind(head, 0), 0u) << report;
            const int line = std::atoi(report.c_str() + head.size());
            EXPECT_GT(line, 0);
            EXPECT_EQ(report,
                      head + std::to_string(line) + "\nException: " + row.message + "\nError Code 65536 (ERR_USER)\n");
        }
        EXPECT_TRUE(hosted::HeldBy() == before);
    }
}

TEST_F(QorTimer, WaitsAllocateNothing)
{
    TimerProbe timer;
    const uint32 bit = Bit();
    g_allocations = 0;
    t_counting = true;
    timer.WaitWithTimeout(bit, 2);
    timer.Delay(2);
    timer.MicroDelay(1.5);
    Raise(bit);
    timer.WaitWithTimeout(bit, 10000);
    Raise(SIGBREAKF_CTRL_D);
    timer.Delay(10000);
    Raise(bit);
    timer.WaitWithTimeout(bit, 0);
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
}

// The calls that do not use the timer's port run in any task: a wait
// without a time for the caller's own signals, and the calls that return
// at once.
TEST_F(QorTimer, CallsWithoutATimeRunInAnyTask)
{
    TimerProbe timer;
    uint32 own_bit = 0, first = 0, second = 0;
    ASSERT_TRUE(InAnotherTask([&] {
        const int8 own = IExec->AllocSignal(-1);
        ASSERT_GE(own, 0);
        own_bit = 1UL << own;
        timer.Delay(0);
        timer.MicroDelay(-1.0);
        EXPECT_EQ(timer.WaitWithTimeout(0, 0), 0u);
        Raise(own_bit);
        first = timer.WaitWithTimeout(own_bit, 0);
        Raise(SIGBREAKF_CTRL_D);
        second = timer.WaitWithTimeout(own_bit, 0);
        IExec->FreeSignal(own);
    }));
    EXPECT_EQ(first, own_bit);
    EXPECT_EQ(second, SIGBREAKF_CTRL_D);
}

// A timer waits for its port's signal, which wakes only the task that built
// it, and its destructor frees that port: from any other task these stop
// the program with one line naming the call, the object and both tasks,
// also when that task holds a signal of the same number (every signal it
// can have is taken here). A task without a name shows as unnamed.
using TimerCall = void (*)(QOR_Timer&);

void FromAnIntruderWithEverySignal(QOR_Timer& timer, TimerCall call)
{
    InAnotherTask([&] {
        while (IExec->AllocSignal(-1) != -1)
        {}
        call(timer);
    });
}

TEST(QorTimerMisuse, TimedCallsAndTheDestructorFromAnotherTaskStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row
    {
        int line;
        TimerCall call;
        bool owner_unnamed;
        const char* stop;
    };
#define QOR_OWNED_BY "\"qor_timer_test\" may call it"
    const Row rows[] = {
        {__LINE__, [](QOR_Timer& t) { t.Delay(10); }, false,
         "QOR_Timer::Delay\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the task that "
         "built it, " QOR_OWNED_BY},
        {__LINE__, [](QOR_Timer& t) { t.WaitWithTimeout(SIGBREAKF_CTRL_F, 10); }, false,
         "QOR_Timer::WaitWithTimeout\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the "
         "task that built it, " QOR_OWNED_BY},
        {__LINE__, [](QOR_Timer& t) { t.MicroDelay(0.0); }, false,
         "QOR_Timer::MicroDelay\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the task "
         "that built it, " QOR_OWNED_BY},
        {__LINE__, [](QOR_Timer& t) { t.~QOR_Timer(); }, false,
         "QOR_Timer::~QOR_Timer\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the task "
         "that built it, " QOR_OWNED_BY},
        {__LINE__, [](QOR_Timer& t) { t.Delay(10); }, true,
         "QOR_Timer::Delay\\(0x[0-9a-f]+\\) in task \"intruder\": called from another task; only the task that "
         "built it, \\(unnamed, 0x[0-9a-f]+\\) may call it"},
    };
#undef QOR_OWNED_BY
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        EXPECT_DEATH(
            {
                if (row.owner_unnamed)
                    IExec->FindTask(NULL)->tc_Node.ln_Name = NULL;
                QOR_Timer timer;
                FromAnIntruderWithEverySignal(timer, row.call);
            },
            row.stop);
    }
}

} // namespace
