// timer.device: opening its units, TR_ADDREQUEST on time (relative and
// absolute) and on E-clock ticks, ReadEClock, AbortIO, TR_GETSYSTIME,
// unknown commands, many requests of many tasks, and the generic
// OpenDevice faults and checks applied to it.
#include <proto/exec.h>
#include <proto/timer.h>
#include <dos/dos.h>
#include <hosted/accounting.h>
#include <hosted/faults.h>

#include <gtest/gtest.h>

#include "emulator.h"

#include <hosted/schedule_gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Bounds every wait of a test: a device that loses a request ends the
// test program with a message instead of hanging it.
class Watchdog
{
public:
    // The thread starts inside the initializer list and waits on m_Done with m_Stop as predicate,
    // so a stop set before it reaches the wait is still seen and no wake-up is lost.
    explicit Watchdog(int seconds)
        : m_Thread([this, seconds] {
              std::unique_lock<std::mutex> held(m_Lock);
              if (!m_Done.wait_for(held, std::chrono::seconds(seconds), [this] { return m_Stop; }))
              {
                  std::fprintf(stderr, "timer_device_test: a wait did not end within %d s\n", seconds);
                  // The test's own thread may be blocked in an Exec wait that nothing will end, so
                  // no assertion could unwind it; ending the process is what gets the message out.
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        {
            // The inner scope releases m_Lock before the join. The thread has to take the lock
            // again to leave wait_for, so joining with it held would deadlock.
            std::lock_guard<std::mutex> held(m_Lock);
            m_Stop = true;
        }
        m_Done.notify_one();
        m_Thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_Stop = false;
    // Declared last so that the mutex, the condition variable and m_Stop are already constructed
    // when the thread begins to use them. Moving it up would let the thread touch members that do
    // not exist yet.
    std::thread m_Thread;
};

// A port and a timer request of the calling task, opened on unit.
struct Timer
{
    // Without reply_port the Timer allocates its own port and frees it later. With one, port stays
    // null, the caller keeps ownership, and the caller's port must outlive this object.
    explicit Timer(uint32 unit, MsgPort* reply_port = nullptr)
    {
        port = reply_port ? nullptr : static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        MsgPort* replies = reply_port ? reply_port : port;
        request = static_cast<timerequest*>(IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, replies,
                                                                      ASOIOR_Size, sizeof(timerequest), TAG_DONE));
        // A request that could not be allocated gives -100, which keeps the destructor from
        // closing a device that was never opened.
        open_error = request ? IExec->OpenDevice(TIMERNAME, unit, io(), 0) : -100;
        // Both conditions matter: an injected DeviceBase fault reports success yet leaves
        // io_Device null, and reading dd_Library through it would crash.
        if (open_error == 0 && io()->io_Device)
            ITimer =
                reinterpret_cast<TimerIFace*>(IExec->GetInterface(&io()->io_Device->dd_Library, "main", 1, nullptr));
    }
    ~Timer()
    {
        // Release runs in the reverse order of acquisition: the interface belongs to the device,
        // closing needs the request, and the request names the port as its reply port.
        if (ITimer)
            IExec->DropInterface(ITimer);
        // The same test as in the constructor, so an open that failed, or that gave no device, is
        // not matched by a close.
        if (open_error == 0 && io()->io_Device)
            IExec->CloseDevice(io());
        if (request)
            IExec->FreeSysObject(ASOT_IOREQUEST, request);
        if (port)
            IExec->FreeSysObject(ASOT_PORT, port);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    IORequest* io() { return &request->tr_node; }
    // Valid only for a Timer that owns its port, since port is null when the constructor was given
    // one; tests with a shared port compute the mask from that port instead.
    uint32 Bit() const { return 1u << port->mp_SigBit; }
    // Only fills in the request; the caller sends it with SendIO or DoIO. The two numbers go in
    // unchanged, so their meaning depends on the unit: a delay, an absolute time, or the high and
    // low words of an E-clock count.
    void Add(long sec, long usec)
    {
        io()->io_Command = TR_ADDREQUEST;
        request->tr_time.tv_sec = sec;
        request->tr_time.tv_usec = usec;
    }

    // Null when the caller supplied the reply port.
    MsgPort* port = nullptr;
    timerequest* request = nullptr;
    // Zero means that OpenDevice reported success, which under the DeviceBase fault does not imply
    // that io_Device is set.
    int8 open_error = -100;
    TimerIFace* ITimer = nullptr;
};

timeval SysTime(TimerIFace* itimer)
{
    timeval t;
    itimer->GetSysTime(&t);
    return t;
}

class TimerDevice : public ::testing::Test
{
protected:
    // Runs after the test body has returned and its local Timers are destroyed, so whatever the
    // task still holds here is a leak of the test or of the device. Clearing the faults keeps an
    // unused one from hitting the next test.
    void TearDown() override
    {
        hosted::ClearFaults();
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)), hosted::Held{});
    }
};

TEST_F(TimerDevice, OpensItsFiveUnitsAndRefusesTheOthers)
{
    struct Row
    {
        int line;
        uint32 unit;
        int8 expected;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, UNIT_MICROHZ, 0},
        {__LINE__, UNIT_VBLANK, 0},
        {__LINE__, UNIT_WAITUNTIL, 0},
        {__LINE__, UNIT_ECLOCK, 0},
        {__LINE__, UNIT_WAITECLOCK, 0},
        {__LINE__, 5, IOERR_OPENFAIL},
        {__LINE__, 0xFFFFFFFF, IOERR_OPENFAIL},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        // A new Timer for each row, closed at the end of the iteration. A device_opens of exactly
        // 1 on the next good row therefore also shows that the previous row's open was given back.
        Timer t(row.unit);
        EXPECT_EQ(t.open_error, row.expected) << "row of line " << row.line;
        if (row.expected == 0)
        {
            EXPECT_NE(t.io()->io_Device, nullptr) << "row of line " << row.line;
            EXPECT_NE(t.ITimer, nullptr) << "row of line " << row.line;
            EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 1u) << "row of line " << row.line;
        }
        else
            EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 0u) << "row of line " << row.line;
    }
}

// Builds its request by hand because Timer allocates a full timerequest. A bare IORequest has no
// room for tr_time, so the open must fail with IOERR_BADLENGTH and leave io_Device null.
TEST_F(TimerDevice, RefusesARequestTooSmall)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    ASSERT_NE(port, nullptr);
    auto* io = static_cast<IORequest*>(
        IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, sizeof(IORequest), TAG_DONE));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(IExec->OpenDevice(TIMERNAME, UNIT_WAITUNTIL, io, 0), IOERR_BADLENGTH);
    EXPECT_EQ(io->io_Device, nullptr);
    IExec->FreeSysObject(ASOT_IOREQUEST, io);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST_F(TimerDevice, FaultsOfOpenDeviceApply)
{
    {
        hosted::FailNext(hosted::Fault::OpenDevice);
        Timer t(UNIT_WAITUNTIL);
        EXPECT_NE(t.open_error, 0);
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 0u);
    }
    {
        // Here the open succeeds but yields no device base. Timer then takes no interface and does
        // not call CloseDevice, and the count of opens must be 0 even so.
        hosted::FailNext(hosted::Fault::DeviceBase);
        Timer t(UNIT_WAITUNTIL);
        EXPECT_EQ(t.open_error, 0);
        EXPECT_EQ(t.io()->io_Device, nullptr);
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 0u);
    }
    Timer after(UNIT_WAITUNTIL); // one failure only
    EXPECT_EQ(after.open_error, 0);
}

TEST_F(TimerDevice, WakesNoEarlierThanAskedAndSoonAfter)
{
    struct Row
    {
        int line;
        uint32 unit;
        uint32 ms;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, UNIT_WAITUNTIL, 0},
        {__LINE__, UNIT_WAITUNTIL, 1},
        {__LINE__, UNIT_WAITUNTIL, 1500},
        {__LINE__, UNIT_MICROHZ, 0},
        {__LINE__, UNIT_MICROHZ, 1},
        {__LINE__, UNIT_MICROHZ, 25},
        {__LINE__, UNIT_VBLANK, 25},
        // clang-format on
    };
    Watchdog watchdog(60);
    for (const Row& row : rows)
    {
        Timer t(row.unit);
        ASSERT_EQ(t.open_error, 0) << "row of line " << row.line;
        // Taken before the system time is read and the request is sent, so the measured span
        // covers the whole wait and the lower bound below cannot fail through the test's own
        // delays.
        const auto start = Clock::now();
        // Splits milliseconds into seconds and microseconds: 1500 gives tv_sec 1 and tv_usec 500 *
        // 1000 = 500000, which keeps tv_usec below one million.
        timeval when = {static_cast<decltype(when.tv_sec)>(row.ms / 1000),
                        static_cast<decltype(when.tv_usec)>(row.ms % 1000 * 1000)};
        if (row.unit == UNIT_WAITUNTIL)
        {
            const timeval now = SysTime(t.ITimer);
            // AddTime adds into its first argument, so when turns from a delay into the absolute
            // time that UNIT_WAITUNTIL expects.
            t.ITimer->AddTime(&when, &now);
        }
        t.Add(when.tv_sec, when.tv_usec);
        // Clears a signal left from earlier use of the same bit; otherwise Wait could return
        // before the request is done and the CheckIO below would fail.
        IExec->SetSignal(0, t.Bit());
        IExec->SendIO(t.io());
        IExec->Wait(t.Bit());
        ASSERT_NE(IExec->CheckIO(t.io()), nullptr) << "row of line " << row.line << ": signalled but not done";
        EXPECT_EQ(IExec->WaitIO(t.io()), 0) << "row of line " << row.line;
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, Ms(row.ms)) << "row of line " << row.line;
        // The extra second is slack for a loaded machine, not a precision the device promises.
        EXPECT_LT(elapsed, Ms(row.ms + 1000)) << "row of line " << row.line;
        if (row.unit == UNIT_WAITUNTIL)
        {
            const timeval now = SysTime(t.ITimer);
            // CmpTime is reversed from what one might expect: it returns a negative value when its
            // first argument is the later time. A result of zero or less thus means that now has
            // reached when.
            EXPECT_LE(t.ITimer->CmpTime(&now, &when), 0) << "row of line " << row.line << ": woke early";
        }
        // WaitIO must also take the reply off the port. A message still queued there would be
        // found by the next GetMsg, though its request was already handled.
        EXPECT_EQ(IExec->GetMsg(t.port), nullptr) << "row of line " << row.line << ": WaitIO left the reply";
    }
}

TEST_F(TimerDevice, ATimeAlreadyPastCompletesAtOnce)
{
    struct Row
    {
        int line;
        uint32 unit;
        long sec, usec;
    };
    // The absolute rows name moments long gone, and the relative rows use negative delays, in the
    // seconds and then in the microseconds alone. Each must complete without error rather than be
    // taken for a huge unsigned wait.
    const Row rows[] = {
        // clang-format off
        {__LINE__, UNIT_WAITUNTIL, 0, 0},
        {__LINE__, UNIT_WAITUNTIL, 1000, 999999},
        {__LINE__, UNIT_MICROHZ, -5, 0},
        {__LINE__, UNIT_MICROHZ, 0, -1},
        // clang-format on
    };
    Watchdog watchdog(30);
    for (const Row& row : rows)
    {
        Timer t(row.unit);
        ASSERT_EQ(t.open_error, 0);
        t.Add(row.sec, row.usec);
        const auto start = Clock::now();
        EXPECT_EQ(IExec->DoIO(t.io()), 0) << "row of line " << row.line;
        EXPECT_LT(Clock::now() - start, Ms(500)) << "row of line " << row.line;
        // The reply can leave the port's signal bit set after DoIO has taken the message, so it is
        // cleared before the bit goes back for reuse by the next row's port.
        IExec->SetSignal(0, t.Bit());
    }
}

uint64_t Ticks(const EClockVal& e)
{
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With ev_hi 1 and ev_lo 5 the result is 4294967296 + 5 = 4294967301.
    return (static_cast<uint64_t>(e.ev_hi) << 32) | e.ev_lo;
}

EClockVal EClock(uint64_t ticks)
{
    // The inverse of Ticks: the second cast keeps just the low 32 bits, so 4294967301 splits into
    // ev_hi 1 and ev_lo 5.
    return {static_cast<uint32>(ticks >> 32), static_cast<uint32>(ticks)};
}

// ReadEClock gives the E-clock's rate and a count that follows the
// monotonic clock at that rate.
TEST_F(TimerDevice, ReadEClockGivesItsRateAndACountThatFollowsTheClock)
{
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    EClockVal before, after;
    const uint32 rate = t.ITimer->ReadEClock(&before);
    EXPECT_GE(rate, 1000000u) << "an E-clock of less than a tick a microsecond";
    const auto start = Clock::now();
    t.Add(0, 30000);
    EXPECT_EQ(IExec->DoIO(t.io()), 0);
    EXPECT_EQ(t.ITimer->ReadEClock(&after), rate);
    const auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    const uint64_t ticks = Ticks(after) - Ticks(before);
    // The lower bound is the 30 ms asked for, in ticks. At a rate of 1000000 that is 30000.
    EXPECT_GE(ticks, uint64_t{rate} * 30 / 1000);
    // The upper bound comes from the measured time plus 1000 microseconds, because the first count
    // was read shortly before start was taken. At a rate of 1000000 and 31000 microseconds
    // elapsed, up to 32000 ticks pass.
    EXPECT_LE(ticks, uint64_t{rate} * static_cast<uint64_t>(elapsed_us + 1000) / 1000000);
    IExec->SetSignal(0, t.Bit());
}

// TR_ADDREQUEST on the E-clock units: UNIT_ECLOCK waits its ticks, with
// ev_hi in tv_sec and ev_lo in tv_usec; UNIT_WAITECLOCK until the E-clock
// reaches the count, at once when it has already. ms is the wait the row
// asks for (its ticks from the rate), or past a count already reached;
// pending rows wait far longer (2^32 ticks and more) and are aborted.
TEST_F(TimerDevice, TheEClockUnitsWaitTheirTicks)
{
    enum class Ask
    {
        Wait, /* the ticks of ms */
        Past, /* UNIT_WAITECLOCK: a count reached already */
        Far   /* ticks beyond the low word: pending until aborted */
    };
    struct Row
    {
        int line;
        uint32 unit;
        Ask ask;
        uint32 ms;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, UNIT_ECLOCK, Ask::Wait, 0},
        {__LINE__, UNIT_ECLOCK, Ask::Wait, 1},
        {__LINE__, UNIT_ECLOCK, Ask::Wait, 40},
        {__LINE__, UNIT_ECLOCK, Ask::Far, 0},
        {__LINE__, UNIT_WAITECLOCK, Ask::Wait, 40},
        {__LINE__, UNIT_WAITECLOCK, Ask::Past, 0},
        {__LINE__, UNIT_WAITECLOCK, Ask::Far, 0},
        // clang-format on
    };
    Watchdog watchdog(60);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        Timer t(row.unit);
        ASSERT_EQ(t.open_error, 0);
        EClockVal now;
        const uint32 rate = t.ITimer->ReadEClock(&now);
        // The Far wait is 2^32 + 5 ticks, so ev_hi is 1 and ev_lo is 5. A device that ignored the
        // high word would wait 5 ticks and finish almost at once. A Wait of 40 ms at a rate of
        // 1000000 is 40000 ticks.
        const uint64_t wait = row.ask == Ask::Far ? (uint64_t{1} << 32) + 5 : uint64_t{rate} * row.ms / 1000;
        uint64_t ticks = wait;
        // UNIT_WAITECLOCK takes a count to reach rather than a number of ticks, so the wait is
        // added to the count just read; Past asks for a count 1000 ticks behind it.
        if (row.unit == UNIT_WAITECLOCK)
            ticks = row.ask == Ask::Past ? Ticks(now) - 1000 : Ticks(now) + wait;
        const EClockVal asked = EClock(ticks);
        t.Add(asked.ev_hi, asked.ev_lo);
        const auto start = Clock::now();
        IExec->SetSignal(0, t.Bit());
        IExec->SendIO(t.io());
        if (row.ask == Ask::Far)
        {
            // This must hold before the abort, or IOERR_ABORTED below would say nothing about
            // whether the request had been pending.
            EXPECT_EQ(IExec->CheckIO(t.io()), nullptr) << "done long before its time";
            IExec->AbortIO(t.io());
            EXPECT_EQ(IExec->WaitIO(t.io()), IOERR_ABORTED);
            IExec->SetSignal(0, t.Bit());
            continue;
        }
        EXPECT_EQ(IExec->WaitIO(t.io()), 0);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, Ms(row.ms));
        EXPECT_LT(elapsed, Ms(row.ms + 1000));
        EClockVal end;
        t.ITimer->ReadEClock(&end);
        // For UNIT_ECLOCK the wait starts when the request is sent, which is after now was read,
        // so now + wait is a bound that a correct device always meets. For UNIT_WAITECLOCK, ticks
        // is itself the count to be reached.
        EXPECT_GE(Ticks(end), row.unit == UNIT_ECLOCK ? Ticks(now) + wait : ticks) << "woke early";
        IExec->SetSignal(0, t.Bit());
    }
}

// Under virtual time an E-clock wait moves the E-clock by exactly its
// ticks: its rate divides program time's nanoseconds evenly.
TEST_F(TimerDevice, UnderVirtualTimeAnEClockWaitMovesTheEClockByItsTicks)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    // The checks sit in a lambda so that RunTestUnder can run them in its own mode. An ASSERT in
    // it leaves only the lambda, and the outcome reaches this test through Passed.
    auto body = [] {
        for (const uint32 unit : {UNIT_ECLOCK, UNIT_WAITECLOCK})
        {
            Timer t(unit);
            ASSERT_EQ(t.open_error, 0);
            EClockVal before;
            const uint32 rate = t.ITimer->ReadEClock(&before);
            // The 7 odd ticks expose rounding to a coarser unit. At a rate of 1000000 the wait is
            // 1500000 + 7 = 1500007 ticks.
            const uint64_t wait = uint64_t{rate} * 3 / 2 + 7; // 1.5 s and 7 ticks
            const EClockVal asked = EClock(unit == UNIT_ECLOCK ? wait : Ticks(before) + wait);
            t.Add(asked.ev_hi, asked.ev_lo);
            EXPECT_EQ(IExec->DoIO(t.io()), 0);
            EClockVal after;
            t.ITimer->ReadEClock(&after);
            // Demands equality, where the tests on the real clock can only set bounds.
            EXPECT_EQ(Ticks(after) - Ticks(before), wait) << "unit " << unit;
            IExec->SetSignal(0, t.Bit());
        }
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
}

TEST_F(TimerDevice, AbortEndsAPendingRequestWithMinusTwo)
{
    // Declared before the Timer and so destroyed after it, which lets the time limit cover the
    // closing of the device as well as the waits.
    Watchdog watchdog(30);
    Timer t(UNIT_WAITUNTIL);
    ASSERT_EQ(t.open_error, 0);
    // One request is reused for all the rounds, so state that an abort left behind in the request,
    // the port or the device would disturb a later round.
    for (int round = 0; round < 100; ++round)
    {
        timeval when = SysTime(t.ITimer);
        // Ten seconds is far beyond the 500 ms allowed below, so a request that ended by coming
        // due instead of by the abort would fail the time check.
        when.tv_sec += 10;
        t.Add(when.tv_sec, when.tv_usec);
        IExec->SetSignal(0, t.Bit());
        IExec->SendIO(t.io());
        EXPECT_EQ(IExec->CheckIO(t.io()), nullptr);
        const auto start = Clock::now();
        IExec->AbortIO(t.io());
        EXPECT_EQ(IExec->WaitIO(t.io()), IOERR_ABORTED);
        EXPECT_EQ(t.io()->io_Error, IOERR_ABORTED);
        EXPECT_LT(Clock::now() - start, Ms(500));
        // The reply's signal may remain; the next wait's SetSignal clears it.
        IExec->SetSignal(0, t.Bit());
        // SetSignal with two zeros changes nothing and returns the current signals, so this
        // confirms that the bit is clear before the next round begins.
        ASSERT_EQ(IExec->SetSignal(0, 0) & t.Bit(), 0u);
    }
    // The request works normally afterwards.
    timeval when = SysTime(t.ITimer);
    timeval delay = {0, 2000};
    t.ITimer->AddTime(&when, &delay);
    t.Add(when.tv_sec, when.tv_usec);
    EXPECT_EQ(IExec->DoIO(t.io()), 0);
}

TEST_F(TimerDevice, AbortAfterCompletionKeepsTheResult)
{
    Watchdog watchdog(30);
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    t.Add(0, 1000);
    IExec->SendIO(t.io());
    // Waiting for the reply's signal first makes sure the request is done when AbortIO is called.
    // The abort then comes too late and must not replace the result 0 with IOERR_ABORTED.
    IExec->Wait(t.Bit());
    IExec->AbortIO(t.io());
    EXPECT_EQ(IExec->WaitIO(t.io()), 0);
    IExec->SetSignal(0, t.Bit());
}

TEST_F(TimerDevice, ARequestThatNeverComesDueWaitsUntilAborted)
{
    Watchdog watchdog(30);
    Timer t(UNIT_WAITUNTIL);
    ASSERT_EQ(t.open_error, 0);
    // The largest value of a long, with the highest valid microseconds. If the device's arithmetic
    // on it overflowed, the deadline could land in the past and the request would complete at
    // once.
    t.Add(static_cast<long>(~0UL >> 1), 999999);
    IExec->SendIO(t.io());
    Timer soon(UNIT_MICROHZ); // the device keeps serving others meanwhile
    soon.Add(0, 5000);
    EXPECT_EQ(IExec->DoIO(soon.io()), 0);
    EXPECT_EQ(IExec->CheckIO(t.io()), nullptr);
    IExec->AbortIO(t.io());
    EXPECT_EQ(IExec->WaitIO(t.io()), IOERR_ABORTED);
    // Each Timer has its own port and therefore its own bit, and both may still be set.
    IExec->SetSignal(0, t.Bit() | soon.Bit());
}

TEST_F(TimerDevice, GetSysTimeFillsTheRequest)
{
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    const timeval before = SysTime(t.ITimer);
    t.io()->io_Command = TR_GETSYSTIME;
    EXPECT_EQ(IExec->DoIO(t.io()), 0);
    const timeval after = SysTime(t.ITimer);
    // Read with CmpTime's reversed sign, these two lines say that the time filled in is not before
    // the first reading and not after the second.
    EXPECT_LE(t.ITimer->CmpTime(&t.request->tr_time, &before), 0);
    EXPECT_GE(t.ITimer->CmpTime(&t.request->tr_time, &after), 0);
    EXPECT_LT(t.request->tr_time.tv_usec, 1000000);
    IExec->SetSignal(0, t.Bit());
}

TEST_F(TimerDevice, UnknownCommandsCompleteWithNoCmd)
{
    struct Row
    {
        int line;
        uint16 command;
    };
    // TR_SETSYSTIME is among the rows: the device is expected to refuse setting the clock like a
    // number it does not know. One open request serves them all, so a refused command must leave
    // it usable.
    const Row rows[] = {
        // clang-format off
        {__LINE__, CMD_INVALID}, {__LINE__, CMD_READ}, {__LINE__, CMD_WRITE},
        {__LINE__, TR_SETSYSTIME}, {__LINE__, 1234}, {__LINE__, 0xFFFF},
        // clang-format on
    };
    Timer t(UNIT_WAITUNTIL);
    ASSERT_EQ(t.open_error, 0);
    for (const Row& row : rows)
    {
        t.io()->io_Command = row.command;
        EXPECT_EQ(IExec->DoIO(t.io()), IOERR_NOCMD) << "row of line " << row.line;
        EXPECT_EQ(t.io()->io_Error, IOERR_NOCMD) << "row of line " << row.line;
    }
    IExec->SetSignal(0, t.Bit());
}

TEST_F(TimerDevice, ACopyOfAnOpenRequestIsASecondRequest)
{
    Watchdog watchdog(30);
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    auto* copy = static_cast<timerequest*>(IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, t.port,
                                                                     ASOIOR_Size, sizeof(timerequest), TAG_DONE));
    ASSERT_NE(copy, nullptr);
    // The copy takes over the device, unit and reply port from the opened request, so it needs no
    // OpenDevice of its own. It must be made before the original is sent, while the device is not
    // yet using that request.
    std::memcpy(copy, t.request, sizeof *copy);
    copy->tr_node.io_Command = TR_ADDREQUEST;
    copy->tr_time.tv_sec = 0;
    copy->tr_time.tv_usec = 20000;
    t.Add(10, 0);
    IExec->SendIO(t.io());
    IExec->SendIO(&copy->tr_node);
    // Both requests reply to the same port and signal. WaitIO waits for this particular one, due
    // after 20 ms, while the original with its 10 seconds must stay pending.
    EXPECT_EQ(IExec->WaitIO(&copy->tr_node), 0);
    EXPECT_EQ(IExec->CheckIO(t.io()), nullptr);
    IExec->AbortIO(t.io());
    EXPECT_EQ(IExec->WaitIO(t.io()), IOERR_ABORTED);
    // Freed after its reply has been taken, and without CloseDevice: there was one open, and the
    // Timer closes it.
    IExec->FreeSysObject(ASOT_IOREQUEST, copy);
    IExec->SetSignal(0, t.Bit());
}

// A task that sleeps for its own request's reply wakes itself at the
// deadline; whatever else happens to the request meanwhile must behave as
// if the device had kept it.

// Sends t (UNIT_MICROHZ) for usec from now, its bit and CTRL-E cleared
// first; returns when it was sent.
Clock::time_point SendIn(Timer& t, long usec)
{
    // A stale bit of either kind would end the caller's next Wait before the event it is meant to
    // wait for.
    IExec->SetSignal(0, t.Bit() | SIGBREAKF_CTRL_E);
    // Splits the delay into whole seconds and the rest: 20000000 becomes 20 s and 0, 100000
    // becomes 0 s and 100000.
    t.Add(usec / 1000000, usec % 1000000);
    const auto start = Clock::now();
    IExec->SendIO(t.io());
    return start;
}

TEST_F(TimerDevice, AnAbortFromAnotherTaskEndsTheSleepOfItsSender)
{
    Watchdog watchdog(30);
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    const auto start = SendIn(t, 20000000);
    std::thread aborter([&] {
        std::this_thread::sleep_for(Ms(20));
        IExec->AbortIO(t.io());
    });
    const uint32 got = IExec->Wait(t.Bit());
    // Joined before the request is examined or goes out of scope, since the other thread uses t by
    // reference.
    aborter.join();
    EXPECT_EQ(got, t.Bit());
    EXPECT_NE(IExec->CheckIO(t.io()), nullptr);
    EXPECT_EQ(IExec->WaitIO(t.io()), IOERR_ABORTED);
    // Half of the 20 s asked for, so passing shows that the abort ended the sleep and not the
    // deadline.
    EXPECT_LT(Clock::now() - start, Ms(10000));
}

TEST_F(TimerDevice, ARequestLeftPendingByAnEarlyWakeCompletesAtItsDeadline)
{
    Watchdog watchdog(30);
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    // Looked up here because FindTask with null gives the calling task; inside the other thread it
    // would name that thread instead of the sender.
    Task* self = IExec->FindTask(nullptr);
    const auto start = SendIn(t, 100000);
    std::thread signaller([&] {
        std::this_thread::sleep_for(Ms(5));
        IExec->Signal(self, SIGBREAKF_CTRL_E);
    });
    const uint32 got = IExec->Wait(t.Bit() | SIGBREAKF_CTRL_E);
    signaller.join();
    // On a slow machine the 100 ms can run out before the signal of the other thread arrives. The
    // early wake under test has then not happened, so the test is skipped rather than failed.
    if (got & t.Bit())
        GTEST_SKIP() << "the machine was too slow to signal before the deadline";
    EXPECT_EQ(got, SIGBREAKF_CTRL_E);
    // The task no longer sleeps: the device completes the request.
    while (IExec->CheckIO(t.io()) == nullptr)
        std::this_thread::sleep_for(Ms(1));
    EXPECT_GE(Clock::now() - start, Ms(100));
    EXPECT_EQ(IExec->WaitIO(t.io()), 0);
    IExec->SetSignal(0, t.Bit());
}

TEST_F(TimerDevice, ARequestCompletesAtItsDeadlineWhileItsSenderWaitsForOtherSignals)
{
    Watchdog watchdog(30);
    Timer t(UNIT_MICROHZ);
    ASSERT_EQ(t.open_error, 0);
    Task* self = IExec->FindTask(nullptr);
    const auto start = SendIn(t, 30000);
    // Another task sees the request done while its sender still sleeps,
    // then wakes the sender.
    std::atomic<bool> seen_done{false};
    std::thread observer([&] {
        while (IExec->CheckIO(t.io()) == nullptr)
            std::this_thread::sleep_for(Ms(1));
        seen_done = true;
        IExec->Signal(self, SIGBREAKF_CTRL_E);
    });
    // Sleeps on CTRL-E alone, so the reply's signal cannot wake this task. The request has to
    // complete without its sender's help, or the observer never signals and the watchdog ends the
    // test.
    EXPECT_EQ(IExec->Wait(SIGBREAKF_CTRL_E), SIGBREAKF_CTRL_E);
    observer.join();
    EXPECT_TRUE(seen_done);
    EXPECT_GE(Clock::now() - start, Ms(30));
    // Reads the signals without changing them: the reply's bit was not part of the Wait mask, so
    // it must still be set.
    EXPECT_EQ(IExec->SetSignal(0, 0) & t.Bit(), t.Bit()); // the reply signalled the sender
    EXPECT_EQ(IExec->WaitIO(t.io()), 0);
    IExec->SetSignal(0, t.Bit());
}

TEST_F(TimerDevice, RequestsOfSeveralTasksCompleteInTimeOrder)
{
    constexpr int kTasks = 8, kEach = 6, kAll = kTasks * kEach;
    Watchdog watchdog(60);
    MsgPort* collector = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    ASSERT_NE(collector, nullptr);
    // Used for its interface and clock readings; no request is sent through it.
    Timer clock(UNIT_WAITUNTIL);
    ASSERT_EQ(clock.open_error, 0);

    // Deadlines 2 ms apart, handed out so that no task sends in time order.
    std::vector<int> rank(kAll);
    for (int i = 0; i < kAll; ++i)
        rank[i] = i;
    // The fixed seed gives the same order of sending on every run with the same library.
    std::shuffle(rank.begin(), rank.end(), std::mt19937(7));
    timeval base = SysTime(clock.ITimer);
    const timeval lead = {0, 500000};
    // Puts the first deadline 500 ms ahead, so that the tasks can send everything before a request
    // comes due. Otherwise the completion order would partly reflect the order of sending.
    clock.ITimer->AddTime(&base, &lead);

    std::mutex lock;
    std::condition_variable cv;
    int sent = 0;
    bool collected = false;
    std::map<const IORequest*, int> rank_of;
    std::vector<std::thread> tasks;
    for (int k = 0; k < kTasks; ++k)
        tasks.emplace_back([&, k] {
            std::vector<std::unique_ptr<Timer>> mine;
            for (int j = 0; j < kEach; ++j)
            {
                // The replies go to the collector port, whose signal belongs to the test's task,
                // so the sending tasks never see them.
                auto t = std::make_unique<Timer>(UNIT_WAITUNTIL, collector);
                ASSERT_EQ(t->open_error, 0);
                const int r = rank[k * kEach + j];
                timeval when = base;
                // Rank r is due 2r ms after base. The highest, 47, gives 94000 microseconds, which
                // stays below a full second and needs no carry into tv_sec.
                const timeval offset = {0, static_cast<decltype(offset.tv_usec)>(r * 2000)};
                t->ITimer->AddTime(&when, &offset);
                t->Add(when.tv_sec, when.tv_usec);
                {
                    // The rank is entered before the request is sent, so the collector can look up
                    // a reply however soon it arrives. The lock is needed because several tasks
                    // write to the map.
                    std::lock_guard<std::mutex> held(lock);
                    rank_of[t->io()] = r;
                }
                IExec->SendIO(t->io());
                mine.push_back(std::move(t));
            }
            std::unique_lock<std::mutex> held(lock);
            ++sent;
            cv.notify_all();
            // Holds the task here until each reply has been read. Returning sooner would destroy
            // its Timers and free requests that are pending or queued on the collector.
            cv.wait(held, [&] { return collected; });
        });
    {
        std::unique_lock<std::mutex> held(lock);
        cv.wait(held, [&] { return sent == kTasks; });
    }
    const timeval all_sent = SysTime(clock.ITimer);
    // With CmpTime's reversed sign, a positive result means that all_sent is earlier than base.
    ASSERT_GT(clock.ITimer->CmpTime(&all_sent, &base), 0)
        << "the tasks were too slow to send before the first deadline";

    std::vector<int> order;
    while (static_cast<int>(order.size()) < kAll)
    {
        IExec->Wait(1u << collector->mp_SigBit);
        // Signals do not count: several replies can arrive under one set bit, so the port is
        // emptied after each wake.
        while (Message* m = IExec->GetMsg(collector))
        {
            // The cast works because an IORequest begins with its Message.
            const auto* io = reinterpret_cast<IORequest*>(m);
            EXPECT_EQ(io->io_Error, 0);
            std::lock_guard<std::mutex> held(lock);
            order.push_back(rank_of.at(io));
        }
    }
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock so that a task between testing the predicate and going to sleep
        // cannot miss the change.
        collected = true;
    }
    cv.notify_all();
    for (std::thread& t : tasks)
        t.join();
    for (int i = 0; i < kAll; ++i)
        EXPECT_EQ(order[i], i) << "completion " << i;
    IExec->FreeSysObject(ASOT_PORT, collector);
}

TEST_F(TimerDevice, TenThousandPendingRequestsOfAHundredTasksAllComplete)
{
    constexpr int kTasks = 100, kEach = 100;
    Watchdog watchdog(120);
    std::atomic<int> completed{0}, early{0}, failed{0};
    std::vector<std::thread> tasks;
    for (int k = 0; k < kTasks; ++k)
        tasks.emplace_back([&, k] {
            // Each task allocates its own port, since a port signals the task that allocated it
            // and this thread does its own waiting.
            MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
            ASSERT_NE(port, nullptr);
            std::mt19937 random(k);
            std::vector<std::unique_ptr<Timer>> mine;
            for (int j = 0; j < kEach; ++j)
            {
                auto t = std::make_unique<Timer>(UNIT_WAITUNTIL, port);
                ASSERT_EQ(t->open_error, 0);
                timeval when = SysTime(t->ITimer);
                // A random delay below 300 ms, seeded with the task's number, so the deadlines of
                // the tasks interleave and some requests come due while others are still being
                // sent.
                const timeval delay = {0, static_cast<decltype(delay.tv_usec)>(random() % 300000)};
                t->ITimer->AddTime(&when, &delay);
                t->Add(when.tv_sec, when.tv_usec);
                IExec->SendIO(t->io());
                mine.push_back(std::move(t));
            }
            int got = 0;
            while (got < kEach)
            {
                IExec->Wait(1u << port->mp_SigBit);
                while (Message* m = IExec->GetMsg(port))
                {
                    auto* tr = reinterpret_cast<timerequest*>(m);
                    const timeval now = SysTime(mine[0]->ITimer);
                    // Positive means that now lies before the deadline, which is read back from
                    // the request itself. Failures are counted in atomics and checked once by the
                    // test's task, not asserted per reply in the threads.
                    if (mine[0]->ITimer->CmpTime(&now, &tr->tr_time) > 0)
                        ++early;
                    if (tr->tr_node.io_Error != 0)
                        ++failed;
                    ++got;
                }
            }
            completed += got;
            // The Timers do not own this port, so they are destroyed first; their requests still
            // name it as reply port.
            mine.clear();
            IExec->FreeSysObject(ASOT_PORT, port);
        });
    for (std::thread& t : tasks)
        t.join();
    EXPECT_EQ(completed.load(), kTasks * kEach);
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // Checked after the joins, when each thread has closed its own requests.
    EXPECT_EQ(hosted::HeldBy(nullptr).device_opens, 0u);
}

} // namespace
