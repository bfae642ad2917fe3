// DOS processes: CreateNewProcTags and its tags, the process's end, and
// NP_Child.
#include <proto/dos.h>
#include <proto/exec.h>
#include <hosted/debug.h>
#include <hosted/faults.h>
#include <dos/dosextens.h>
#include <dos/dostags.h>

#include <gtest/gtest.h>

#include "deadline.h"
#include "emulator.h"

#include <hosted/schedule_gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string.h>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

using qor_test::Deadline;

// What a process saw of itself, filled in by its entry.
struct Seen
{
    Task* parent = nullptr;
    Task* self = nullptr;
    std::string name, host_name;
    uint8 type = 0;
    int8 priority = 0;
    uint32 stack_size = 0;
    bool stack_usable = false;
};

void SeeSelf()
{
    Task* self = IExec->FindTask(nullptr);
    auto* seen = static_cast<Seen*>(self->tc_UserData);
    seen->self = self;
    seen->name = self->tc_Node.ln_Name;
    seen->type = self->tc_Node.ln_Type;
    seen->priority = self->tc_Node.ln_Pri;
    // The cast relies on a Process beginning with its Task, so the pointer from FindTask also
    // reaches the process fields.
    seen->stack_size = reinterpret_cast<Process*>(self)->pr_StackSize;
    char host_name[16] = "";
    pthread_getname_np(pthread_self(), host_name, sizeof host_name);
    seen->host_name = host_name;
    // The asked-for stack is there, on top of what host code needs.
    volatile char big[256 * 1024];
    // Filling the whole array touches all 256 KiB, so a stack that is too small is overrun here,
    // before the flag is set.
    memset(const_cast<char*>(big), 1, sizeof big);
    seen->stack_usable = big[sizeof big - 1] == 1;
    // Signalled last: the parent reads the fields once it wakes, and seen lives on the parent's
    // stack, so nothing here may touch it after this line.
    IExec->Signal(seen->parent, SIGBREAKF_CTRL_E);
}

TEST(Processes, TheEntryRunsInANewProcessWithTheTagsApplied)
{
    Seen seen;
    seen.parent = IExec->FindTask(nullptr);
    // 0xF000 covers the four break signals, CTRL_C to CTRL_F. Clearing them keeps a signal left by
    // an earlier test from ending the wait below too early.
    IExec->SetSignal(0, 0xF000u);
    char name[] = "a worker with a long name";
    Process* p = IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, SeeSelf, NP_Priority, -5, NP_StackSize, 256 * 1024,
                                         NP_UserData, &seen, TAG_DONE);
    ASSERT_NE(p, nullptr);
    name[0] = 'X'; // the name was copied
    {
        Deadline bound(seen.parent, 20s);
        // CTRL_C is in the mask so that a break ends the wait; the result then differs from CTRL_E
        // and the test fails instead of hanging.
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    EXPECT_EQ(seen.self, &p->pr_Task);
    EXPECT_NE(seen.self, seen.parent);
    EXPECT_EQ(seen.name, "a worker with a long name");
    EXPECT_EQ(seen.host_name, "a worker with a"); // the host keeps 15 bytes
    EXPECT_EQ(seen.type, NT_PROCESS);
    EXPECT_EQ(seen.priority, -5);
    EXPECT_EQ(seen.stack_size, 256u * 1024);
    EXPECT_TRUE(seen.stack_usable);
}

TEST(Processes, PriorityIsClampedToASignedByte)
{
    struct Row
    {
        int line;
        int32 asked;
        int8 stored;
    };
    // 500 and -500 tell clamping from truncation: cut to eight bits they would become -12 and 12,
    // not 127 and -128.
    const Row rows[] = {
        // clang-format off
        {__LINE__, 0, 0}, {__LINE__, 127, 127}, {__LINE__, -128, -128}, {__LINE__, 500, 127}, {__LINE__, -500, -128},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        Seen seen;
        seen.parent = IExec->FindTask(nullptr);
        IExec->SetSignal(0, 0xF000u);
        ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "prio", NP_Entry, SeeSelf, NP_Priority, row.asked, NP_UserData,
                                          &seen, TAG_DONE),
                  nullptr);
        Deadline bound(seen.parent, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
        EXPECT_EQ(seen.priority, row.stored) << "row of line " << row.line;
    }
}

// A maker of the priority the row gives, which makes a process with
// SeeSelf, with NP_Priority or without it.
struct Maker
{
    Seen* seen = nullptr;
    bool give_priority = false;
    int32 priority = 0;
};

void MakeSeer()
{
    auto* maker = static_cast<Maker*>(IExec->FindTask(nullptr)->tc_UserData);
    const Tag priority_tag = maker->give_priority ? NP_Priority : TAG_IGNORE;
    if (!IDOS->CreateNewProcTags(NP_Name, "made", NP_Entry, SeeSelf, priority_tag, maker->priority, NP_UserData,
                                 maker->seen, TAG_DONE))
        IExec->Signal(maker->seen->parent, SIGBREAKF_CTRL_F);
}

TEST(Processes, WithoutAPriorityAProcessTakesItsMakers)
{
    struct Row
    {
        int line;
        int32 maker;
        bool give_priority;
        int32 asked;
        int8 stored;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, -5, false, 0, -5},
        {__LINE__, 7, false, 0, 7},
        {__LINE__, 127, false, 0, 127},
        {__LINE__, -128, false, 0, -128},
        {__LINE__, 7, true, 0, 0},   // an NP_Priority of 0 is kept, not the maker's
        {__LINE__, -5, true, 3, 3},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        Seen seen;
        seen.parent = IExec->FindTask(nullptr);
        Maker maker{&seen, row.give_priority, row.asked};
        IExec->SetSignal(0, 0xF000u);
        ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "maker", NP_Entry, MakeSeer, NP_Priority, row.maker, NP_UserData,
                                          &maker, TAG_DONE),
                  nullptr);
        Deadline bound(seen.parent, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
        EXPECT_EQ(seen.priority, row.stored);
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while ((IExec->FindTask("maker") || IExec->FindTask("made")) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }
}

// Under platform the inherited priority decides who runs: a maker below
// normal priority makes a process without NP_Priority, which, of the
// same priority, does not run before the maker's next wait; given a
// higher one, it runs at once. Each tells the main task that it is done.
bool g_made_ran = false;
Task* g_main = nullptr;

void NoteRan()
{
    g_made_ran = true;
    IExec->Signal(g_main, SIGBREAKF_CTRL_E);
}

void MakeAndLook()
{
    const bool given = IExec->FindTask(nullptr)->tc_UserData != nullptr;
    g_made_ran = false;
    const Tag priority_tag = given ? NP_Priority : TAG_IGNORE;
    EXPECT_NE(IDOS->CreateNewProcTags(NP_Name, "made", NP_Entry, NoteRan, priority_tag, 0, NP_Child, TRUE, TAG_DONE),
              nullptr);
    EXPECT_EQ(g_made_ran, given) << (given ? "a process of a higher priority waited"
                                           : "a process of its maker's priority ran before the maker waited");
    IExec->Signal(g_main, SIGBREAKF_CTRL_F);
}

TEST(Processes, UnderPlatformTheInheritedPriorityDecidesWhoRuns)
{
    QOR_SKIP_UNLESS_SCENARIOS_RUN();
    auto body = [] {
        g_main = IExec->FindTask(nullptr);
        for (const bool given : {false, true})
        {
            SCOPED_TRACE(given ? "given a priority" : "without a priority");
            IExec->SetSignal(0, SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
            ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "maker", NP_Entry, MakeAndLook, NP_Priority, -5, NP_Child, TRUE,
                                              NP_UserData, given ? &g_made_ran : nullptr, TAG_DONE),
                      nullptr);
            uint32 done = 0;
            while (done != (SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F))
                done |= IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
        }
    };
    EXPECT_TRUE(hosted::testing::Passed(hosted::testing::RunTestUnder({hosted::Mode::Platform, 0, true}, body)));
}

TEST(Processes, NoProcessWithoutAnEntryOrWhenCreationFails)
{
    EXPECT_EQ(IDOS->CreateNewProcTags(NP_Name, "no entry", TAG_DONE), nullptr);
    // Armed only after the call without an entry, so that call's null comes from the missing entry
    // and this fault meets the complete tag list below.
    hosted::FailNext(hosted::Fault::CreateProcess);
    Seen seen;
    EXPECT_EQ(IDOS->CreateNewProcTags(NP_Name, "failed", NP_Entry, SeeSelf, NP_UserData, &seen, TAG_DONE), nullptr);
    EXPECT_EQ(IExec->FindTask("failed"), nullptr);
}

// Uses bytes of stack, a page at a time; returns a sum that keeps every
// frame alive.
int TouchStack(size_t bytes)
{
    volatile char page[4096];
    memset(const_cast<char*>(page), 1, sizeof page);
    // Each frame takes one page off and recurses while more than a page is left. For 16384 bytes
    // the calls get 16384, 12288, 8192 and 4096; the last one stops, and four frames adding 2 each
    // give 8.
    const int below = bytes > sizeof page ? TouchStack(bytes - sizeof page) : 0;
    // The page is read after the deeper call returns, so this frame has to stay in place while the
    // deeper ones run.
    return below + page[0] + page[sizeof page - 1];
}

struct StackUse
{
    Task* parent = nullptr;
    size_t bytes = 0;
    int sum = 0;
};

void UseAskedStack()
{
    auto* use = static_cast<StackUse*>(IExec->FindTask(nullptr)->tc_UserData);
    use->sum = TouchStack(use->bytes);
    IExec->Signal(use->parent, SIGBREAKF_CTRL_E);
}

TEST(Processes, EveryProcessHasItsAskedStackWhenStacksAreReused)
{
    // Small and large in turn: a stack left by a process that asked less
    // must not be handed to one that asks more.
    struct Row
    {
        int line;
        uint32 stack;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, 16 * 1024}, {__LINE__, 2 * 1024 * 1024}, {__LINE__, 16 * 1024}, {__LINE__, 4 * 1024 * 1024},
        {__LINE__, 64 * 1024}, {__LINE__, 4 * 1024 * 1024},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        StackUse use;
        use.parent = IExec->FindTask(nullptr);
        use.bytes = row.stack;
        IExec->SetSignal(0, 0xF000u);
        ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "stack user", NP_Entry, UseAskedStack, NP_StackSize, row.stack,
                                          NP_UserData, &use, TAG_DONE),
                  nullptr)
            << "row of line " << row.line;
        Deadline bound(use.parent, 20s);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E) << "row of line " << row.line;
        const auto pages = static_cast<int>((row.stack + 4095) / 4096);
        EXPECT_EQ(use.sum, 2 * pages) << "row of line " << row.line;
        // The signal comes before the entry returns, so the process may still be there. Waiting
        // until its name is gone lets its stack become free for reuse before the next row asks for
        // one; the time limit keeps the poll from running forever.
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (IExec->FindTask("stack user") && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }
}

// The parent of a chain: starts an NP_Child and returns at once.
struct Chain
{
    Task* main = nullptr;
    // Written by the parent before it sends CTRL_E, so main may read it only after that signal.
    Task* child = nullptr;
    // Atomic because the child sends no signal after setting it; main reads it after merely
    // polling for the tasks' names.
    std::atomic<bool> child_ended{false};
};

void ChainChild()
{
    auto* chain = static_cast<Chain*>(IExec->FindTask(nullptr)->tc_UserData);
    IExec->Signal(chain->main, SIGBREAKF_CTRL_D); // running
    IExec->Wait(SIGBREAKF_CTRL_F);                // until main lets it end
    chain->child_ended = true;
}

void ChainParent()
{
    auto* chain = static_cast<Chain*>(IExec->FindTask(nullptr)->tc_UserData);
    Process* child = IDOS->CreateNewProcTags(NP_Name, "chain child", NP_Entry, ChainChild, NP_Child, TRUE, NP_UserData,
                                             chain, TAG_DONE);
    chain->child = child ? &child->pr_Task : nullptr;
    IExec->Signal(chain->main, SIGBREAKF_CTRL_E); // returning
}

TEST(Processes, AProcessEndsAfterItsEntryReturnsAndItsChildrenEnd)
{
    Chain chain;
    chain.main = IExec->FindTask(nullptr);
    // The last check of this test expects all four break signals clear, so none may be left over
    // from before.
    IExec->SetSignal(0, 0xF000u);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "chain parent", NP_Entry, ChainParent, NP_UserData, &chain, TAG_DONE),
              nullptr);
    {
        Deadline bound(chain.main, 20s);
        uint32 got = 0;
        // The two signals come from different tasks, in either order, and Wait clears what it
        // returns. If CTRL_D arrives alone, got keeps it while the loop waits again for CTRL_E.
        while ((got & (SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E)) != (SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E))
        {
            const uint32 now = IExec->Wait(SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C);
            ASSERT_FALSE(now & SIGBREAKF_CTRL_C);
            got |= now;
        }
    }
    ASSERT_NE(chain.child, nullptr);
    // The parent's entry has returned, but it waits for its NP_Child.
    EXPECT_NE(IExec->FindTask("chain parent"), nullptr);
    EXPECT_EQ(IExec->FindTask("chain child"), chain.child);
    IExec->Signal(chain.child, SIGBREAKF_CTRL_F);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    // No signal marks the end of either process, so their names are polled until both are gone.
    // Chain is on this stack and both processes use it, so the test must outlast them.
    while ((IExec->FindTask("chain parent") || IExec->FindTask("chain child")) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_TRUE(chain.child_ended);
    EXPECT_EQ(IExec->FindTask("chain child"), nullptr);
    EXPECT_EQ(IExec->FindTask("chain parent"), nullptr);
    // The child's end sent nothing to anybody.
    EXPECT_EQ(IExec->SetSignal(0, 0) & 0xF000u, 0u);
}

// The NP_NotifyOnDeath* tags: the end of a process is told by a reply of
// its DeathMessage, by a signal, or both. A signal is sent when the task
// or the bit is given: to the task given, else to the maker, with the bit
// given, else SIGB_CHILD; with neither, none. A maker of its own (a
// process) shows "the maker": it waits for the bit and tells the main
// task.
struct DeathRow
{
    int line;
    bool message;
    enum class To
    {
        None,
        Main, /* NP_NotifyOnDeathSigTask: the main task */
        Maker /* no task tag: the maker */
    } to;
    int bit; /* -1: no NP_NotifyOnDeathSignalBit (SIGB_CHILD) */
};

struct DeathScene
{
    Task* main = nullptr;
    const DeathRow* row = nullptr;
    MsgPort* port = nullptr;
    DeathMessage message{};
    uint32 mask = 0; /* the signal the row expects */
};

void Quiet() {}

std::vector<TagItem> DeathTags(DeathScene& scene)
{
    std::vector<TagItem> tags = {{NP_Name, reinterpret_cast<uintptr_t>("ending")},
                                 {NP_Entry, reinterpret_cast<uintptr_t>(&Quiet)}};
    if (scene.row->message)
        tags.push_back({NP_NotifyOnDeathMessage, reinterpret_cast<uintptr_t>(&scene.message)});
    if (scene.row->to == DeathRow::To::Main)
        tags.push_back({NP_NotifyOnDeathSigTask, reinterpret_cast<uintptr_t>(scene.main)});
    if (scene.row->bit >= 0)
        tags.push_back({NP_NotifyOnDeathSignalBit, static_cast<uintptr_t>(scene.row->bit)});
    tags.push_back({TAG_DONE, 0});
    return tags;
}

// The maker of the Maker rows: makes the ending process, waits for its
// signal (bounded), and tells the main task with CTRL-E.
void MakeAndAwaitTheEnd()
{
    auto* scene = static_cast<DeathScene*>(IExec->FindTask(nullptr)->tc_UserData);
    const std::vector<TagItem> tags = DeathTags(*scene);
    EXPECT_NE(IDOS->CreateNewProc(tags.data()), nullptr);
    Deadline bound(IExec->FindTask(nullptr), 20s, SIGBREAKF_CTRL_C);
    if (IExec->Wait(scene->mask | SIGBREAKF_CTRL_C) & scene->mask)
        IExec->Signal(scene->main, SIGBREAKF_CTRL_E);
}

TEST(Processes, TheNotifyOnDeathTagsTellTheEndByAReplyAndASignal)
{
    // clang-format off
    const DeathRow rows[] = {
        {__LINE__, true, DeathRow::To::None, -1},
        {__LINE__, false, DeathRow::To::Main, -1},
        {__LINE__, false, DeathRow::To::Main, SIGBREAKB_CTRL_F},
        {__LINE__, true, DeathRow::To::Main, SIGBREAKB_CTRL_D},
        {__LINE__, false, DeathRow::To::Maker, SIGBREAKB_CTRL_F},
        {__LINE__, true, DeathRow::To::Maker, SIGB_CHILD},
    };
    // clang-format on
    for (const DeathRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row of line " << row.line);
        DeathScene scene;
        scene.main = IExec->FindTask(nullptr);
        scene.row = &row;
        scene.port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        ASSERT_NE(scene.port, nullptr);
        scene.message.dm_Msg.mn_ReplyPort = scene.port;
        scene.message.dm_Msg.mn_Length = sizeof scene.message;
        scene.message.dm_ReturnCode = -7;
        const uint32 bit = 1UL << (row.bit >= 0 ? row.bit : SIGB_CHILD);
        scene.mask = row.to == DeathRow::To::None ? 0 : bit;
        IExec->SetSignal(0, 0xF000u | SIGF_CHILD | (1UL << scene.port->mp_SigBit));
        const uint32 told = row.to == DeathRow::To::Maker ? SIGBREAKF_CTRL_E : scene.mask;
        if (row.to == DeathRow::To::Maker)
            ASSERT_NE(
                IDOS->CreateNewProcTags(NP_Name, "maker", NP_Entry, MakeAndAwaitTheEnd, NP_UserData, &scene, TAG_DONE),
                nullptr);
        else
        {
            const std::vector<TagItem> tags = DeathTags(scene);
            ASSERT_NE(IDOS->CreateNewProc(tags.data()), nullptr);
        }
        Deadline bound(scene.main, 20s, SIGBREAKF_CTRL_C);
        const uint32 port_bit = 1UL << scene.port->mp_SigBit;
        uint32 got = 0;
        const uint32 wanted = told | (row.message ? port_bit : 0);
        while ((got & wanted) != wanted && !(got & SIGBREAKF_CTRL_C))
            got |= IExec->Wait(wanted | SIGBREAKF_CTRL_C);
        EXPECT_EQ(got & ~port_bit, told) << "the end was not told to the right task with the right bit";
        if (row.message)
        {
            EXPECT_EQ(IExec->GetMsg(scene.port), &scene.message.dm_Msg);
            EXPECT_EQ(scene.message.dm_Msg.mn_Node.ln_Type, NT_REPLYMSG);
            EXPECT_EQ(scene.message.dm_ReturnCode, RETURN_OK);
        }
        EXPECT_EQ(IExec->GetMsg(scene.port), nullptr);
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while ((IExec->FindTask("maker") || IExec->FindTask("ending")) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        IExec->FreeSysObject(ASOT_PORT, scene.port);
    }
}

// The end is told once the entry has returned and the process's NP_Child
// processes have ended. The parent tells the main task its child (CTRL-E)
// and returns; the child waits for CTRL-F.
struct ParentOfOne
{
    Task* main = nullptr;
    Task* child = nullptr;
};

void ChildThatWaits()
{
    IExec->Wait(SIGBREAKF_CTRL_F);
}

void MakeAChildThatWaits()
{
    auto* family = static_cast<ParentOfOne*>(IExec->FindTask(nullptr)->tc_UserData);
    Process* child =
        IDOS->CreateNewProcTags(NP_Name, "waiting child", NP_Entry, ChildThatWaits, NP_Child, TRUE, TAG_DONE);
    family->child = child ? &child->pr_Task : nullptr;
    IExec->Signal(family->main, SIGBREAKF_CTRL_E);
}

TEST(Processes, TheEndIsToldAfterTheProcessesChildrenEnd)
{
    ParentOfOne family;
    family.main = IExec->FindTask(nullptr);
    IExec->SetSignal(0, 0xF000u | SIGF_CHILD);
    ASSERT_NE(IDOS->CreateNewProcTags(NP_Name, "parent of one", NP_Entry, MakeAChildThatWaits, NP_UserData, &family,
                                      NP_NotifyOnDeathSigTask, family.main, TAG_DONE),
              nullptr);
    {
        Deadline bound(family.main, 20s, SIGBREAKF_CTRL_C);
        ASSERT_EQ(IExec->Wait(SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_E);
    }
    ASSERT_NE(family.child, nullptr);
    {
        Deadline settle(family.main, 200ms, SIGBREAKF_CTRL_D);
        EXPECT_EQ(IExec->Wait(SIGF_CHILD | SIGBREAKF_CTRL_D), SIGBREAKF_CTRL_D) << "told before its child ended";
    }
    IExec->Signal(family.child, SIGBREAKF_CTRL_F);
    Deadline bound(family.main, 20s, SIGBREAKF_CTRL_C);
    EXPECT_EQ(IExec->Wait(SIGF_CHILD | SIGBREAKF_CTRL_C), SIGF_CHILD);
}

TEST(Processes, ABitThatIsNoSignalNumberMakesNoProcessAndSaysSo)
{
    hosted::DebugCapture debug;
    EXPECT_EQ(IDOS->CreateNewProcTags(NP_Name, "never", NP_Entry, Quiet, NP_NotifyOnDeathSignalBit, 32, TAG_DONE),
              nullptr);
    EXPECT_EQ(IExec->FindTask("never"), nullptr);
    const std::vector<std::string> lines = debug.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("NP_NotifyOnDeathSignalBit 32 is no signal number"), std::string::npos) << lines[0];
}

} // namespace
