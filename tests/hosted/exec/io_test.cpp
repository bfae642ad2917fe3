// Devices and IO requests, through a device of the test's own behind the
// generic Exec calls: OpenDevice, CloseDevice, SendIO, DoIO, CheckIO,
// AbortIO, WaitIO.
#include <proto/exec.h>
#include <dos/dos.h>
#include <hosted/accounting.h>
#include <hosted/faults.h>
#include <hosted/schedule_gtest.h>

#include "emulator.h"

#include "src/exec/device_driver.h"
#include "src/exec/io_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Commands of the test device.
constexpr uint16 kNow = CMD_NONSTD;           // completes inside begin_io
constexpr uint16 kLater = CMD_NONSTD + 1;     // pends until Finish or abort
constexpr uint16 kElsewhere = CMD_NONSTD + 2; // completed by the device's own thread

// The device's hooks get an IORequest pointer and cast it to Request to reach extra. That works
// only while io is the first member.
struct Request
{
    IORequest io;
    uint32 extra; // the device's requests are larger than an IORequest
};

// A device that keeps pending requests under its own lock and completes
// kElsewhere requests from a thread of its own.
struct TestDevice
{
    // Guards both queues, the stop flag and the open and close counts, which the hooks, the tests
    // and the worker thread touch.
    std::mutex lock;
    // Notified when a request joins elsewhere and when stop is set.
    std::condition_variable work;
    // kLater requests that have not been completed. AbortIO takes one out and Finish empties the
    // list.
    std::vector<IORequest*> pending;
    std::vector<IORequest*> elsewhere;
    bool stop = false;
    int opens = 0, closes = 0;
    uint32 last_unit = 0;
    std::thread worker;

    // The hooks are static and get no device argument, so they find the current test's device
    // here.
    static TestDevice* self;

    static int8 Open(IORequest* io, uint32 unit, uint32)
    {
        // The refusal comes before the counting, so a failed open leaves opens and last_unit as
        // they were.
        if (unit == 7)
            return IOERR_OPENFAIL; // a unit that does not exist
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->opens;
        self->last_unit = unit;
        io->io_Unit = nullptr;
        return 0;
    }
    static void Close(IORequest*)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->closes;
    }
    // Runs on the thread that sends the request. kNow and unknown commands are completed before it
    // returns; the other two are only queued, and stay in progress until somebody else calls
    // CompleteIO.
    static void BeginIO(IORequest* io)
    {
        switch (io->io_Command)
        {
        case kNow:
            reinterpret_cast<Request*>(io)->extra = 42;
            hosted::detail::CompleteIO(io);
            return;
        case kLater:
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->pending.push_back(io);
            return;
        }
        case kElsewhere:
        {
            std::lock_guard<std::mutex> guard(self->lock);
            // Queued and notified under the lock that the worker holds when it tests its
            // condition, so the wake-up cannot fall between that test and the worker's sleep.
            self->elsewhere.push_back(io);
            self->work.notify_all();
            return;
        }
        default:
            // The error has to be set before CompleteIO, because from then on the sender may read
            // or reuse the request. The tests reach this case with command 0xFFFF.
            io->io_Error = IOERR_NOCMD;
            hosted::detail::CompleteIO(io);
        }
    }
    // Searches the kLater requests only. A request that is already done, or is waiting for the
    // worker, is not found and stays untouched.
    static void AbortIO(IORequest* io)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        for (auto it = self->pending.begin(); it != self->pending.end(); ++it)
            if (*it == io)
            {
                // The erase invalidates the iterator, so the code goes on with io and returns
                // without another step of the loop.
                self->pending.erase(it);
                io->io_Error = IOERR_ABORTED;
                hosted::detail::CompleteIO(io);
                return;
            }
    }
    // Completes every kLater request with the given error.
    void Finish(int8 error)
    {
        // The lock is held for the whole loop, so BeginIO cannot add to pending while it is
        // walked, and no request that arrived meanwhile can be lost in the clear.
        std::lock_guard<std::mutex> guard(lock);
        for (IORequest* io : pending)
        {
            io->io_Error = error;
            hosted::detail::CompleteIO(io);
        }
        pending.clear();
    }
    // Body of the worker thread. It holds the lock except while it waits, and completes whatever
    // has gathered in elsewhere in one pass.
    void Work()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            // The condition is also tested before sleeping, so a request queued before the worker
            // got here is noticed, and a wake-up without cause does nothing.
            work.wait(guard, [this] { return stop || !elsewhere.empty(); });
            // Stop wins over the queue: requests still in elsewhere at this point would stay
            // incomplete. The tests that send kElsewhere therefore wait for their request before
            // TearDown.
            if (stop)
                return;
            for (IORequest* io : elsewhere)
            {
                // Must precede CompleteIO: the tests require that whoever sees the request as done
                // also sees the 99.
                reinterpret_cast<Request*>(io)->extra = 99; // written by the device's thread
                hosted::detail::CompleteIO(io);
            }
            elsewhere.clear();
        }
    }
};

TestDevice* TestDevice::self = nullptr;

// Device base that a successful open puts into io_Device; its lib_OpenCnt counts the opens still
// in force.
Device g_base{};
// The size given here is the smallest request that OpenDevice accepts: one byte less in mn_Length
// gives IOERR_BADLENGTH. The driver is shared by the whole test program, so a test that changes it
// must put it back.
hosted::detail::DeviceDriver g_driver{
    "test.device",       sizeof(Request),     &g_base, nullptr, TestDevice::Open, TestDevice::Close,
    TestDevice::BeginIO, TestDevice::AbortIO, nullptr};

class IoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the driver is registered, because an open may call the hooks at once and they
        // go through self.
        TestDevice::self = &m_Device;
        m_Device.worker = std::thread([this] { m_Device.Work(); });
        hosted::detail::RegisterDevice(&g_driver);
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        ASSERT_NE(m_Port, nullptr);
        // Allocated with the size of Request, since the device writes to extra, beyond the end of
        // a plain IORequest.
        m_Request = static_cast<Request*>(IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, m_Port,
                                                                    ASOIOR_Size, sizeof(Request), TAG_DONE));
        ASSERT_NE(m_Request, nullptr);
    }
    // The request goes before the port it names as its reply port, and the driver is unregistered
    // before its worker is stopped. The check of what the task holds comes last, when everything
    // has been given back.
    void TearDown() override
    {
        IExec->FreeSysObject(ASOT_IOREQUEST, m_Request);
        IExec->FreeSysObject(ASOT_PORT, m_Port);
        hosted::detail::UnregisterDevice(&g_driver);
        {
            std::lock_guard<std::mutex> guard(m_Device.lock);
            // Set under the lock so that the worker cannot test the flag, miss the change and then
            // sleep through the notification.
            m_Device.stop = true;
        }
        m_Device.work.notify_all();
        // The thread has to be joined before m_Device is destroyed: destroying a std::thread that
        // is still joinable ends the program.
        m_Device.worker.join();
        hosted::ClearFaults();
        // A port, request or device open that the test forgot to give back shows up as a
        // difference from an empty Held.
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)), hosted::Held{});
    }
    IORequest* Req() { return &m_Request->io; }
    // Turns the port's signal number into a mask; number 20, for example, gives 0x100000.
    uint32 PortBit() const { return 1u << m_Port->mp_SigBit; }

    TestDevice m_Device;
    MsgPort* m_Port = nullptr;
    Request* m_Request = nullptr;
};

TEST_F(IoTest, OpenDeviceResults)
{
    struct Row
    {
        int line;
        const char* name;
        uint32 unit;
        uint16 length;
        int8 result;
    };
    const Row rows[] = {
        {__LINE__, "test.device", 3, sizeof(Request), 0},
        {__LINE__, "test.device", 3, sizeof(Request) - 1, IOERR_BADLENGTH},
        {__LINE__, "test.device", 7, sizeof(Request), IOERR_OPENFAIL}, // the driver refuses
        {__LINE__, "other.device", 0, sizeof(Request), IOERR_OPENFAIL},
        {__LINE__, nullptr, 0, sizeof(Request), IOERR_OPENFAIL},
    };
    for (const Row& row : rows)
    {
        // Written by hand to make the request look too short; the memory behind it keeps its full
        // size.
        Req()->io_Message.mn_Length = row.length;
        EXPECT_EQ(IExec->OpenDevice(row.name, row.unit, Req(), 0), row.result) << "row of line " << row.line;
        EXPECT_EQ(Req()->io_Error, row.result) << "row of line " << row.line;
        EXPECT_EQ(Req()->io_Device, row.result == 0 ? &g_base : nullptr) << "row of line " << row.line;
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, row.result == 0 ? 1u : 0u);
        // Runs after failed opens too. Those leave io_Device null, and the counts below show that
        // only one of the five closes reached the driver.
        IExec->CloseDevice(Req());
    }
    // Only the first row gets as far as the counting in Open: the refused unit 7 returns earlier,
    // and last_unit therefore still says 3.
    EXPECT_EQ(m_Device.opens, 1);
    EXPECT_EQ(m_Device.closes, 1);
    EXPECT_EQ(m_Device.last_unit, 3u);
}

TEST_F(IoTest, OpenCountsPerDevice)
{
    Request* second = static_cast<Request*>(
        IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, m_Port, ASOIOR_Size, sizeof(Request), TAG_DONE));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, &second->io, 0), 0);
    // Both opens are counted at the one device base although they use different requests, and the
    // task is charged with two opens as well.
    EXPECT_EQ(g_base.dd_Library.lib_OpenCnt, 2);
    EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 2u);
    IExec->CloseDevice(&second->io);
    EXPECT_EQ(g_base.dd_Library.lib_OpenCnt, 1);
    IExec->CloseDevice(Req());
    EXPECT_EQ(g_base.dd_Library.lib_OpenCnt, 0);
    IExec->FreeSysObject(ASOT_IOREQUEST, second);
}

TEST_F(IoTest, DoIOCompletesAndTakesTheReplyOffThePort)
{
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    Req()->io_Command = kNow;
    EXPECT_EQ(IExec->DoIO(Req()), 0);
    // The 42 was written by BeginIO past the plain IORequest, so the device worked on the caller's
    // own request.
    EXPECT_EQ(m_Request->extra, 42u);
    EXPECT_EQ(IExec->GetMsg(m_Port), nullptr) << "WaitIO leaves no reply at the port";
    Req()->io_Command = 0xFFFF;
    EXPECT_EQ(IExec->DoIO(Req()), IOERR_NOCMD);
    // A request that completes before the wait can leave the port's signal set, so it is cleared
    // here.
    IExec->SetSignal(0, PortBit());
    IExec->CloseDevice(Req());
}

// IOF_QUICK as the platform sets it: DoIO asks for quick IO, and a
// request its device completes at once stays quick (no reply queued, no
// signal); one that the device completes later, on its own thread, is
// not. SendIO never asks for it, whatever io_Flags held before.
TEST_F(IoTest, DoIOAsksForQuickIOAndARequestDoneAtOnceStaysQuick)
{
    enum class Call
    {
        SendIO, /* then WaitIO */
        DoIO
    };
    struct Row
    {
        int line;
        Call call;
        uint16 command;
        uint8 flags_before;
        bool quick;      /* IOF_QUICK set afterwards */
        int signal_left; /* the reply's signal left at the port: 1, 0, -1 either (a race with the wait) */
        int8 error;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, Call::DoIO, kNow, 0, true, 0, 0},
        {__LINE__, Call::DoIO, 0xFFFF, 0, true, 0, IOERR_NOCMD},
        {__LINE__, Call::DoIO, kElsewhere, 0, false, -1, 0},
        {__LINE__, Call::DoIO, kElsewhere, IOF_QUICK, false, -1, 0},
        {__LINE__, Call::SendIO, kNow, IOF_QUICK, false, 1, 0},
        {__LINE__, Call::SendIO, kElsewhere, 0, false, -1, 0},
        // clang-format on
    };
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        IExec->SetSignal(0, PortBit());
        Req()->io_Command = row.command;
        Req()->io_Flags = row.flags_before;
        int8 error;
        if (row.call == Call::DoIO)
            error = IExec->DoIO(Req());
        else
        {
            IExec->SendIO(Req());
            EXPECT_EQ(Req()->io_Flags & IOF_QUICK, 0) << "SendIO left IOF_QUICK set";
            error = IExec->WaitIO(Req());
        }
        EXPECT_EQ(error, row.error);
        EXPECT_EQ((Req()->io_Flags & IOF_QUICK) != 0, row.quick);
        EXPECT_EQ(IExec->CheckIO(Req()), Req()) << "not done";
        EXPECT_EQ(IExec->GetMsg(m_Port), nullptr) << "a reply left at the port";
        if (row.signal_left >= 0)
        {
            EXPECT_EQ((IExec->SetSignal(0, 0) & PortBit()) != 0, row.signal_left == 1) << "the port's signal";
        }
    }
    IExec->SetSignal(0, PortBit());
    IExec->CloseDevice(Req());
}

TEST_F(IoTest, CheckIOIsNullWhileInProgressAndRemovesNothing)
{
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    Req()->io_Command = kLater;
    IExec->SendIO(Req());
    EXPECT_EQ(IExec->CheckIO(Req()), nullptr);
    // Completes the request on this thread with error 5, a value that WaitIO has to hand back
    // unchanged further down.
    m_Device.Finish(5);
    EXPECT_EQ(IExec->CheckIO(Req()), Req());
    EXPECT_EQ(IExec->CheckIO(Req()), Req());
    EXPECT_EQ(reinterpret_cast<IORequest*>(m_Port->mp_MsgList.lh_Head), Req()) << "CheckIO removed the reply";
    // Done before the wait: the port's signal stays set.
    EXPECT_EQ(IExec->WaitIO(Req()), 5);
    EXPECT_EQ(IExec->GetMsg(m_Port), nullptr);
    // SetSignal returns the signals as they were before it clears the bit. The bit is still there
    // because WaitIO found the request done and had no need to wait.
    EXPECT_EQ(IExec->SetSignal(0, PortBit()) & PortBit(), PortBit());
    IExec->CloseDevice(Req());
}

TEST_F(IoTest, AbortIOEndsAPendingRequest)
{
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    Req()->io_Command = kLater;
    IExec->SendIO(Req());
    // Zero says that the abort was accepted. The reply still has to be collected with WaitIO,
    // which returns the error that the device set.
    EXPECT_EQ(IExec->AbortIO(Req()), 0);
    EXPECT_EQ(IExec->WaitIO(Req()), IOERR_ABORTED);
    // Aborting a request that is done changes nothing.
    EXPECT_NE(IExec->AbortIO(Req()), 0);
    // The late abort must not overwrite the result of the completed request.
    EXPECT_EQ(Req()->io_Error, IOERR_ABORTED);
    IExec->SetSignal(0, PortBit());
    IExec->CloseDevice(Req());
}

// A request that GetMsg already took off its reply port is queued
// nowhere: WaitIO on it returns its error at once, wherever it stood among
// the port's messages. A WaitIO that takes the request for still queued
// spins for ever, so the rows run in a child with a limit.
TEST_F(IoTest, WaitIOReturnsAtOnceOnARequestThatGetMsgTook)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    struct Row
    {
        int line;
        int before, after; /* other messages queued before and after the reply */
    };
    static const Row rows[] = {
        {__LINE__, 0, 0},
        {__LINE__, 0, 2},
        {__LINE__, 2, 0},
        {__LINE__, 1, 1},
    };
    auto body = [this] {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.line);
            // Sized once, before anything is queued: the port links the messages by address, so
            // the vector must not grow while they are at the port.
            std::vector<Message> others(static_cast<size_t>(row.before + row.after));
            for (int i = 0; i < row.before; ++i)
                IExec->PutMsg(m_Port, &others[static_cast<size_t>(i)]);
            ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
            Req()->io_Command = 0xFFFF; /* completes at once, with IOERR_NOCMD */
            IExec->SendIO(Req());
            for (int i = row.before; i < row.before + row.after; ++i)
                IExec->PutMsg(m_Port, &others[static_cast<size_t>(i)]);
            // Messages leave in the order they came, so these are taken first to bring the reply
            // to the head. With one before and one after, the port holds others[0], the request,
            // others[1].
            for (int i = 0; i < row.before; ++i)
                EXPECT_EQ(IExec->GetMsg(m_Port), &others[static_cast<size_t>(i)]);
            EXPECT_EQ(IExec->GetMsg(m_Port), &Req()->io_Message);
            EXPECT_EQ(IExec->WaitIO(Req()), IOERR_NOCMD);
            // The first WaitIO must leave the request in a state that a further one can handle,
            // again without waiting.
            EXPECT_EQ(IExec->WaitIO(Req()), IOERR_NOCMD) << "a second WaitIO";
            for (int i = row.before; i < row.before + row.after; ++i)
                EXPECT_EQ(IExec->GetMsg(m_Port), &others[static_cast<size_t>(i)]) << "left queued, in order";
            EXPECT_EQ(IExec->GetMsg(m_Port), nullptr);
            IExec->SetSignal(0, PortBit());
            IExec->CloseDevice(Req());
        }
    };
    hosted::Options options;
    // Ten seconds turn an endless spin into a failed test instead of a hung run.
    options.limit_ms = 10000;
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({}, body, options)));
}

TEST_F(IoTest, CompletionOnAnotherThreadIsSeenByCheckIOAndWaitIO)
{
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    for (int round = 0; round < 300; ++round)
    {
        // Reset in each round, or the 99 of the round before would satisfy the checks below.
        m_Request->extra = 0;
        Req()->io_Command = kElsewhere;
        // Cleared before the send. Clearing it afterwards could wipe out the signal of a request
        // that the worker had already completed.
        IExec->SetSignal(0, PortBit());
        IExec->SendIO(Req());
        // Poll a little (racing the device's thread), then wait.
        for (int i = 0; i < round % 7 && !IExec->CheckIO(Req()); ++i)
        {}
        // The loop above polls at most round % 7 times, so round 9 polls up to twice and round 7
        // not at all; this varies where the worker's completion falls. If CheckIO reports the
        // request as done, the worker's write must already be visible, before any WaitIO.
        if (IExec->CheckIO(Req()))
        {
            EXPECT_EQ(m_Request->extra, 99u) << "round " << round;
        }
        EXPECT_EQ(IExec->WaitIO(Req()), 0);
        EXPECT_EQ(m_Request->extra, 99u) << "round " << round;
        EXPECT_EQ(IExec->GetMsg(m_Port), nullptr);
    }
    IExec->SetSignal(0, PortBit());
    IExec->CloseDevice(Req());
}

// WaitIO takes its request off the reply port wherever it stands in the
// list (alone, in the middle, last) while other tasks keep queueing there,
// and leaves every other message queued, in order, with sound links.
TEST_F(IoTest, WaitIOTakesTheReplyOffAPortThatOthersKeepFilling)
{
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    // The message comes first so that the pointer from GetMsg can be cast back to Numbered.
    struct Numbered
    {
        Message message;
        int number;
    };
    constexpr int kSenders = 2, kEach = 100000, kRounds = 3000;
    // One block allocated up front: queued messages never move, and an address alone tells which
    // sender a message belongs to.
    std::vector<Numbered> messages(kSenders * kEach);
    // Counts what was really queued, since stop may end a sender before it has sent its 100000
    // messages.
    std::atomic<int> queued{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kEach && !stop.load(std::memory_order_relaxed); ++i)
            {
                Numbered& m = messages[s * kEach + i];
                m.number = i;
                IExec->PutMsg(m_Port, &m.message);
                queued.fetch_add(1, std::memory_order_relaxed);
                if (i % 8 == 0)
                    std::this_thread::yield();
            }
        });
    int taken = 0, rounds = 0;
    // Starts at -1 so that a sender's first message, number 0, counts as larger than the last one.
    std::vector<int> last(kSenders, -1);
    bool in_order = true;
    auto take_all = [&] {
        while (Message* msg = IExec->GetMsg(m_Port))
        {
            EXPECT_NE(msg, &Req()->io_Message) << "WaitIO left its request queued";
            auto* m = reinterpret_cast<Numbered*>(msg);
            // Sender s owns the messages from s * kEach on, so index 100005 divided by 100000
            // gives sender 1.
            const int sender = static_cast<int>((m - messages.data()) / kEach);
            // Only the order within one sender is fixed, because the senders race each other. A
            // gap would pass here, but the count of taken messages against queued finds it.
            in_order &= m->number > last[sender];
            last[sender] = m->number;
            ++taken;
        }
    };
    for (; rounds < kRounds;)
    {
        Req()->io_Command = kElsewhere;
        IExec->SendIO(Req());
        EXPECT_EQ(IExec->WaitIO(Req()), 0);
        ++rounds;
        // Every few rounds the port is emptied, so that the request is
        // also the only and the last node, not only one in the middle.
        if (rounds % 4 == 0)
            take_all();
    }
    // The order matters: stop, join, then empty the port. Only after the joins is queued final and
    // the port free of new messages, so the equality below can hold.
    stop.store(true, std::memory_order_relaxed);
    for (auto& t : senders)
        t.join();
    take_all();
    EXPECT_EQ(taken, queued.load());
    EXPECT_TRUE(in_order);
    EXPECT_TRUE(IsListEmpty(&m_Port->mp_MsgList));
    IExec->SetSignal(0, PortBit());
    IExec->CloseDevice(Req());
}

TEST_F(IoTest, DeviceFaults)
{
    hosted::FailNext(hosted::Fault::OpenDevice);
    EXPECT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), IOERR_OPENFAIL);
    EXPECT_EQ(Req()->io_Device, nullptr);
    // DeviceBase: success without a device base, and nothing opened.
    hosted::FailNext(hosted::Fault::DeviceBase);
    // The result alone does not show this failure: the call returns 0 while io_Device stays null,
    // so a caller has to look at both.
    EXPECT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    EXPECT_EQ(Req()->io_Device, nullptr);
    EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).device_opens, 0u);
    // Neither fault let the call get as far as the driver's Open.
    EXPECT_EQ(m_Device.opens, 0);
    IExec->CloseDevice(Req()); // nothing to close
    EXPECT_EQ(m_Device.closes, 0);
    // Faults fail once: the next open works.
    EXPECT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    IExec->CloseDevice(Req());
}

TEST_F(IoTest, TheDevicesInterfaceComesFromItsBase)
{
    Interface dummy{};
    // The driver outlives this test but dummy does not, so the pointer is set back to null at the
    // end; later tests would otherwise find the address of a dead local.
    g_driver.main_interface = &dummy;
    ASSERT_EQ(IExec->OpenDevice("test.device", 0, Req(), 0), 0);
    // The interface is asked for through the library part of the device base, just as for an
    // ordinary library.
    Interface* iface = IExec->GetInterface(&Req()->io_Device->dd_Library, "main", 1, nullptr);
    EXPECT_EQ(iface, &dummy);
    IExec->DropInterface(iface);
    IExec->CloseDevice(Req());
    g_driver.main_interface = nullptr;
}

} // namespace
