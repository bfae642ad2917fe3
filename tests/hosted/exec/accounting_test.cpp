// Accounting: HeldBy counts what each task holds now, and all tasks
// together. (The report at exit is tested in startup_test.cpp.)
#include <proto/exec.h>
#include <proto/utility.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Accounting, HeldByCountsEachKindForItsTask)
{
    Task* me = IExec->FindTask(nullptr);
    // The total covers every task, so later checks compare against this snapshot, while the counts
    // for this task are exact and need it to start with nothing held.
    const hosted::Held all_before = hosted::HeldBy();
    EXPECT_EQ(hosted::HeldBy(me), hosted::Held{});

    const int8 bit = IExec->AllocSignal(-1);
    void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
    void* semaphore = IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr);
    void* io = IExec->AllocSysObject(ASOT_IOREQUEST, nullptr);
    Library* lib = IExec->OpenLibrary("intuition.library", 50);
    Interface* iface = IExec->GetInterface(lib, "main", 1, nullptr);
    STRPTR text = IUtility->ASPrintf("%d", 7);

    // The 2 is the signals: one bit from AllocSignal and one that the port brings with it. The 0
    // is a kind that this test does not take; the others were each taken once.
    const hosted::Held expected{2, 1, 1, 1, 0, 1, 1, 1};
    EXPECT_EQ(hosted::HeldBy(me), expected);

    // Another task's holdings are its own, and count in the total.
    Task* other = nullptr;
    int8 other_bit = -1;
    std::thread([&] {
        other = IExec->FindTask(nullptr);
        other_bit = IExec->AllocSignal(-1);
        EXPECT_EQ(hosted::HeldBy(other).signals, 1u);
        IExec->FreeSignal(other_bit);
    }).join();
    // The thread freed its only signal before it ended, so the total below rises by this task's 2
    // signals and not by 3.
    EXPECT_EQ(hosted::HeldBy(other), hosted::Held{});
    const hosted::Held all = hosted::HeldBy();
    EXPECT_EQ(all.signals, all_before.signals + 2);
    EXPECT_EQ(all.strings, all_before.strings + 1);

    IExec->FreeVec(text);
    IExec->DropInterface(iface);
    IExec->CloseLibrary(lib);
    IExec->FreeSysObject(ASOT_IOREQUEST, io);
    IExec->FreeSysObject(ASOT_SEMAPHORE, semaphore);
    IExec->FreeSysObject(ASOT_PORT, port);
    IExec->FreeSignal(bit);
    EXPECT_EQ(hosted::HeldBy(me), hosted::Held{});
    EXPECT_EQ(hosted::HeldBy(), all_before);
}

TEST(Accounting, WhatAnEndedTaskHoldsStaysItsOwn)
{
    Task* gone = nullptr;
    STRPTR kept = nullptr;
    std::thread([&] {
        gone = IExec->FindTask(nullptr);
        kept = IUtility->ASPrintf("left behind");
    }).join();
    // The thread has been joined, yet its Task pointer still serves as the key to what it left.
    EXPECT_EQ(hosted::HeldBy(gone).strings, 1u);
    IExec->FreeVec(kept); // freed by another task: booked to its maker
    EXPECT_EQ(hosted::HeldBy(gone).strings, 0u);
    // The freeing task's own count must not move, although it made the FreeVec call.
    EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)).strings, 0u);
}

} // namespace
