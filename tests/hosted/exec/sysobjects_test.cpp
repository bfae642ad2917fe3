// System objects: AllocSysObject(Tags) and FreeSysObject for IO requests,
// ports and semaphores.
#include <proto/exec.h>
#include <devices/timer.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

namespace {

// Checks that system objects are made with the requested fields, refused when the request makes no
// sense, and charged to the task that made them until they are freed. Objects come from
// AllocSysObject or its tag form and go back through FreeSysObject with the same type. In this
// first test the request refers to its reply port, so the port is made first and freed last. The
// final comparison with an empty Held requires a task that holds nothing at the start.
TEST(SysObjects, IORequestWithSizeAndReplyPort)
{
    Task* me = IExec->FindTask(nullptr);
    auto* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
    ASSERT_NE(port, nullptr);
    auto* tr = static_cast<timerequest*>(
        IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, sizeof(timerequest), TAG_DONE));
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->tr_node.io_Message.mn_ReplyPort, port);
    EXPECT_EQ(tr->tr_node.io_Message.mn_Length, sizeof(timerequest));
    EXPECT_EQ(tr->tr_node.io_Device, nullptr);
    EXPECT_EQ(tr->tr_node.io_Error, 0);
    EXPECT_EQ(tr->tr_time.tv_sec, 0);
    EXPECT_EQ(hosted::HeldBy(me).io_requests, 1u);
    // An idle request is not in progress.
    EXPECT_EQ(IExec->CheckIO(&tr->tr_node), &tr->tr_node);
    IExec->FreeSysObject(ASOT_IOREQUEST, tr);
    IExec->FreeSysObject(ASOT_PORT, port);
    EXPECT_EQ(hosted::HeldBy(me), hosted::Held{});
}

TEST(SysObjects, IORequestSizes)
{
    struct Row
    {
        int line;
        // Pointer-sized because it is passed on as a variadic tag value, where a plain int could
        // be too narrow.
        uintptr_t size;
        bool made;
    };
    // The rows sit on both sides of each limit. mn_Length has 16 bits, so 0xFFFF is the largest
    // size it can record; 0x10000 would be cut to 0.
    const Row rows[] = {
        {__LINE__, sizeof(IORequest), true},
        {__LINE__, sizeof(IORequest) - 1, false}, // smaller than a request
        {__LINE__, 0xFFFF, true},
        {__LINE__, 0x10000, false}, // does not fit mn_Length
    };
    for (const Row& row : rows)
    {
        auto* io = static_cast<IORequest*>(IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_Size, row.size, TAG_DONE));
        EXPECT_EQ(io != nullptr, row.made) << "row of line " << row.line;
        if (io)
        {
            EXPECT_EQ(io->io_Message.mn_Length, row.size) << "row of line " << row.line;
            EXPECT_EQ(io->io_Message.mn_ReplyPort, nullptr);
        }
        // Also reached with null for the refused sizes, which FreeSysObject accepts.
        IExec->FreeSysObject(ASOT_IOREQUEST, io);
    }
    // Without a size tag: a plain IORequest.
    auto* io = static_cast<IORequest*>(IExec->AllocSysObject(ASOT_IOREQUEST, nullptr));
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->io_Message.mn_Length, sizeof(IORequest));
    IExec->FreeSysObject(ASOT_IOREQUEST, io);
}

TEST(SysObjects, TypesTheSystemDoesNotMakeGiveNull)
{
    // A type with a name of its own and a number without one must both give null.
    EXPECT_EQ(IExec->AllocSysObject(ASOT_HOOK, nullptr), nullptr);
    EXPECT_EQ(IExec->AllocSysObject(99, nullptr), nullptr);
}

TEST(SysObjects, FreeingNullDoesNothing)
{
    // Taken without naming a task, so the comparison is not limited to this task's objects.
    const hosted::Held before = hosted::HeldBy();
    IExec->FreeSysObject(ASOT_PORT, nullptr);
    IExec->FreeSysObject(ASOT_SEMAPHORE, nullptr);
    IExec->FreeSysObject(ASOT_IOREQUEST, nullptr);
    EXPECT_EQ(hosted::HeldBy(), before);
}

TEST(SysObjects, EachTaskIsChargedForWhatItMade)
{
    Task* me = IExec->FindTask(nullptr);
    auto* s = IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr);
    ASSERT_NE(s, nullptr);
    auto* s2 = IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(hosted::HeldBy(me).semaphores, 2u);
    // Only a lower bound, since this total may include semaphores of other tasks.
    EXPECT_GE(hosted::HeldBy().semaphores, 2u);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s2);
    EXPECT_EQ(hosted::HeldBy(me).semaphores, 0u);
}

} // namespace
