// utility.library: CallHookPkt, ASPrintf and FreeVec, Strlcpy, ClearMem,
// and the tag-list calls.
#include <proto/exec.h>
#include <proto/utility.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

// What the hook's entry was called with. The null defaults let the test tell an entry that was not
// called from one that got its arguments.
struct HookCall
{
    Hook* hook = nullptr;
    APTR object = nullptr;
    APTR message = nullptr;
};

uint32 RecordingEntry(Hook* hook, APTR object, APTR message)
{
    // The hook carries the record in h_Data, so the entry needs no global variable.
    auto* call = static_cast<HookCall*>(hook->h_Data);
    call->hook = hook;
    call->object = object;
    call->message = message;
    return 0xC0FFEEu;
}

TEST(Utility, CallHookPktPassesItsArgumentsInOrderAndReturnsTheResult)
{
    HookCall call;
    Hook hook{};
    // The step through void (*)() keeps compilers that warn about casts between different function
    // types quiet, as they accept that type as a match for others.
    hook.h_Entry = reinterpret_cast<HOOKFUNC>(reinterpret_cast<void (*)()>(RecordingEntry));
    hook.h_Data = &call;
    // Two separate variables have different addresses, so swapped arguments would be noticed;
    // their values are not used.
    int object = 0, message = 0;
    EXPECT_EQ(IUtility->CallHookPkt(&hook, &object, &message), 0xC0FFEEu);
    EXPECT_EQ(call.hook, &hook);
    EXPECT_EQ(call.object, &object);
    EXPECT_EQ(call.message, &message);
}

TEST(Utility, ASPrintfMakesAStringThatFreeVecFrees)
{
    // The accounting is kept per task, so the counts below are of this task's strings alone.
    Task* me = IExec->FindTask(nullptr);
    struct Row
    {
        int line;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        // clang-format off
        {__LINE__, "plain", "[plain]"},
        {__LINE__, "100% sure %d %s", "[100% sure %d %s]"}, // "%" in the argument is text
        {__LINE__, "", "[]"},
        {__LINE__, std::string(5000, 'x'), "[" + std::string(5000, 'x') + "]"},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        // The row's text is an argument and not the format, which is why its "%d" and "%s" come
        // out unchanged.
        STRPTR s = IUtility->ASPrintf("[%s]", row.text.c_str());
        ASSERT_NE(s, nullptr) << "row of line " << row.line;
        EXPECT_EQ(std::string(s), row.expected) << "row of line " << row.line;
        // Exactly one, so the task must hold no string when the loop starts and each row must free
        // its own before the next.
        EXPECT_EQ(hosted::HeldBy(me).strings, 1u);
        IExec->FreeVec(s);
        EXPECT_EQ(hosted::HeldBy(me).strings, 0u);
    }
    // The width pads 0xBEEF to eight lower-case digits, 0000beef, and "%%" gives a single percent
    // sign.
    STRPTR n = IUtility->ASPrintf("%d-%08x-%%", -12, 0xBEEFu);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, "-12-0000beef-%");
    IExec->FreeVec(n);
    IExec->FreeVec(nullptr); // does nothing
}

TEST(Utility, StrlcpyCutsTerminatesAndReturnsTheSourceLength)
{
    struct Row
    {
        int line;
        const char* src;
        int32 size;
        const char* expected;
    };
    // The size counts the terminator: "hello" needs 6, so 6 still fits, 5 leaves "hell" and 1
    // leaves only the terminator. A size must stay below 16, because the test reads buf[size].
    const Row rows[] = {
        // clang-format off
        {__LINE__, "hello", 10, "hello"},
        {__LINE__, "hello", 6, "hello"},
        {__LINE__, "hello", 5, "hell"},
        {__LINE__, "hello", 1, ""},
        {__LINE__, "", 4, ""},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        char buf[16];
        // The filler makes a missing terminator and a write past the size visible.
        memset(buf, '#', sizeof buf);
        // The result is the length of the source even when the copy is cut: size 5 gives "hell"
        // but returns 5, which is how a caller detects the cut.
        EXPECT_EQ(IUtility->Strlcpy(buf, row.src, row.size), static_cast<int32>(strlen(row.src)))
            << "row of line " << row.line;
        EXPECT_STREQ(buf, row.expected) << "row of line " << row.line;
        EXPECT_EQ(buf[row.size], '#') << "row of line " << row.line << ": wrote past the size";
    }
    char untouched[4] = {'a', 'b', 'c', 'd'};
    // With size 0 there is no room even for the terminator, so the buffer stays as it was while
    // the length 3 is still returned.
    EXPECT_EQ(IUtility->Strlcpy(untouched, "xyz", 0), 3);
    EXPECT_EQ(untouched[0], 'a');
}

TEST(Utility, ClearMemZeroesExactlyTheBytes)
{
    // Four guard bytes lie on each side of the cleared range, so clearing too much at either end
    // shows as a byte that is no longer 0xAB.
    unsigned char bytes[sizeof(Node) + 8];
    memset(bytes, 0xAB, sizeof bytes);
    IUtility->ClearMem(bytes + 4, sizeof(Node));
    for (size_t i = 0; i < sizeof bytes; ++i)
        EXPECT_EQ(bytes[i], i >= 4 && i < 4 + sizeof(Node) ? 0 : 0xAB) << "byte " << i;
}

TEST(Utility, TagListsSkipIgnoreContinueAndEnd)
{
    // Offsets from TAG_USER keep these tags apart from the control tags such as TAG_SKIP.
    const Tag A = TAG_USER + 1, B = TAG_USER + 2, C = TAG_USER + 3, D = TAG_USER + 4;
    const TagItem more[] = {{C, 3}, {TAG_DONE, 0}, {D, 99}};
    // TAG_SKIP with 2 passes over B=100 and C=100, so B=2 is the next item seen. TAG_MORE goes on
    // in the other list and does not come back, which leaves D=100 unreachable.
    const TagItem list[] = {
        {TAG_IGNORE, 0},
        {A, 1},
        {TAG_SKIP, 2},
        {B, 100},
        {C, 100},
        {B, 2},
        {TAG_MORE, reinterpret_cast<uintptr_t>(more)},
        {D, 100},
    };
    // NextTagItem moves this cursor, not the list, so the same list serves the lookups afterwards.
    // At the end the cursor is null.
    const TagItem* walk = list;
    std::string seen;
    while (TagItem* item = IUtility->NextTagItem(&walk))
        seen += std::to_string(item->ti_Tag - TAG_USER) + "=" + std::to_string(item->ti_Data) + " ";
    EXPECT_EQ(seen, "1=1 2=2 3=3 ");
    EXPECT_EQ(walk, nullptr);

    EXPECT_EQ(IUtility->GetTagData(A, 7, list), 1u);
    EXPECT_EQ(IUtility->GetTagData(B, 7, list), 2u); // the skipped B=100 does not count
    EXPECT_EQ(IUtility->GetTagData(C, 7, list), 3u);
    EXPECT_EQ(IUtility->GetTagData(D, 7, list), 7u); // after the TAG_DONE of the continued list
    EXPECT_EQ(IUtility->FindTagItem(D, list), nullptr);
    // A null list counts as an empty one: the default comes back here, and a null cursor yields no
    // item below.
    EXPECT_EQ(IUtility->GetTagData(A, 7, nullptr), 7u);
    const TagItem* empty = nullptr;
    EXPECT_EQ(IUtility->NextTagItem(&empty), nullptr);
}

} // namespace
