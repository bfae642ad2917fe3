// Queuing, signalling and semaphores allocate nothing: every heap
// allocation of this program is counted, and the counts across those
// calls must not move. (malloc itself is counted only without a
// sanitizer, which brings its own.)
#include <proto/exec.h>
#include <dos/dos.h>

#include "src/base/sanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdlib.h>
#include <thread>

namespace {

// Counts calls, not bytes, from all threads. Without a sanitizer one operator new adds two, as the
// malloc it calls counts itself too, so the tests only compare the count before and after: it must
// grow, or differ by exactly 0.
std::atomic<long> g_allocations{0};

} // namespace

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A size of 0 asks for 1 byte, because malloc(0) may return null, which would be taken for a
    // failure here.
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size ? size : 1);
}

// The replacement new takes its memory from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

#if !defined(HOSTED_UNDER_ASAN) && !defined(HOSTED_UNDER_TSAN)
// glibc's own allocator under its internal names. The replacements below must forward to these:
// calling malloc from malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#endif

namespace {

TEST(Allocation, TheCounterSeesTheStandInsAllocations)
{
    // A control: a call that must allocate moves the count.
    const long before = g_allocations.load();
    void* semaphore = IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr);
    EXPECT_GT(g_allocations.load(), before);
    IExec->FreeSysObject(ASOT_SEMAPHORE, semaphore);
}

TEST(Allocation, SignalsMessagesAndSemaphoresAllocateNothing)
{
    Task* me = IExec->FindTask(nullptr);
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    auto* reply = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    auto* semaphore = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr));
    ASSERT_NE(port, nullptr);
    ASSERT_NE(reply, nullptr);
    ASSERT_NE(semaphore, nullptr);
    const uint32 port_bit = 1u << port->mp_SigBit, reply_bit = 1u << reply->mp_SigBit;
    Message messages[8] = {};
    for (Message& m : messages)
        m.mn_ReplyPort = reply;

    // A round ends as it began, so it can be repeated: every message is back off the reply port
    // before it is queued again, and the semaphore's three nested obtains meet three releases.
    auto round = [&] {
        IExec->Signal(me, SIGBREAKF_CTRL_E);
        IExec->Wait(SIGBREAKF_CTRL_E);
        IExec->SetSignal(0, port_bit | reply_bit);
        for (Message& m : messages)
            IExec->PutMsg(port, &m);
        while (Message* m = IExec->GetMsg(port))
            IExec->ReplyMsg(m);
        while (IExec->GetMsg(reply))
        {}
        IExec->ObtainSemaphore(semaphore);
        IExec->ObtainSemaphore(semaphore);
        IExec->AttemptSemaphore(semaphore);
        IExec->ReleaseSemaphore(semaphore);
        IExec->ReleaseSemaphore(semaphore);
        IExec->ReleaseSemaphore(semaphore);
        // GetMsg leaves the signal bits set, so this returns at once and measures a Wait that need
        // not block.
        IExec->Wait(port_bit | reply_bit);
    };
    round(); // warm-up
    const long before = g_allocations.load();
    for (int i = 0; i < 100; ++i)
        round();
    EXPECT_EQ(g_allocations.load() - before, 0);

    IExec->FreeSysObject(ASOT_SEMAPHORE, semaphore);
    IExec->FreeSysObject(ASOT_PORT, reply);
    IExec->FreeSysObject(ASOT_PORT, port);
}

TEST(Allocation, CrossTaskSignalsAndMessagesAllocateNothing)
{
    Task* me = IExec->FindTask(nullptr);
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    ASSERT_NE(port, nullptr);
    const uint32 port_bit = 1u << port->mp_SigBit;
    Message message{};
    std::atomic<Task*> partner_task{nullptr};
    std::atomic<long> during{-1};
    std::thread partner([&] {
        // Stored before the signal, so that the main task, once its Wait for CTRL-E returns, reads
        // a task that is set.
        partner_task = IExec->FindTask(nullptr); // adoption may allocate
        IExec->Signal(me, SIGBREAKF_CTRL_E);
        for (int i = 0; i < 1001; ++i)
        {
            // The single message is queued only after CTRL-F, which the main task sends once it
            // has taken the message off the port, so it is never queued twice.
            IExec->Wait(SIGBREAKF_CTRL_F);
            IExec->PutMsg(port, &message);
        }
    });
    IExec->Wait(SIGBREAKF_CTRL_E);
    long before = 0;
    // As many rounds as the partner runs, or one side would wait for ever: round 0 warms up, 1000
    // are counted.
    for (int i = 0; i < 1001; ++i)
    {
        if (i == 1)
            before = g_allocations.load(); // after a warm-up round
        IExec->Signal(partner_task, SIGBREAKF_CTRL_F);
        // A message found without waiting leaves its bit set, so a later Wait can return while the
        // port is still empty; hence GetMsg is tried again after each Wait.
        while (!IExec->GetMsg(port))
            IExec->Wait(port_bit);
    }
    // Read before the join, so that what the partner's exit may allocate is not counted.
    during = g_allocations.load() - before;
    partner.join();
    EXPECT_EQ(during.load(), 0);
    IExec->SetSignal(0, port_bit);
    IExec->FreeSysObject(ASOT_PORT, port);
}

} // namespace
