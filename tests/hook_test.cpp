// QOR_Hook: the platform's hook call reaches OnEntry, and nothing thrown
// there reaches the platform.
#include <qor/qor_hook.h>

#include <proto/utility.h>

#include <hosted/accounting.h>
#include <hosted/debug.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The address as the entry line shows it: whole, at least eight digits.
std::string Hex(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

enum class Outcome
{
    Return,
    ThrowInt,
    ThrowStd
};

class RecordingHook : public QOR_Hook
{
public:
    RecordingHook(Outcome outcome, int32 result) : m_Outcome(outcome), m_Result(result) {}

    int calls = 0;
    APTR object = nullptr;
    APTR message = nullptr;

protected:
    int32 OnEntry(APTR object_arg, APTR message_arg) override
    {
        ++calls;
        object = object_arg;
        message = message_arg;
        if (m_Outcome == Outcome::ThrowInt)
            throw 42;
        if (m_Outcome == Outcome::ThrowStd)
            throw std::runtime_error("from OnEntry");
        return m_Result;
    }

private:
    Outcome m_Outcome;
    int32 m_Result;
};

class QorHook : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_TRUE(hosted::HeldBy() == m_Before) << "the test left something held"; }

    hosted::Held m_Before = hosted::HeldBy();
};

TEST_F(QorHook, CallReachesOnEntryAndWritesItsTraceLines)
{
    struct Row
    {
        int line;
        Outcome outcome;
        int32 returned;
        int32 expected;
        bool caught;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, Outcome::Return, 5, 5, false },
        { __LINE__, Outcome::Return, -7, -7, false },
        { __LINE__, Outcome::Return, 0, 0, false },
        { __LINE__, Outcome::ThrowInt, 5, -1, true },
        { __LINE__, Outcome::ThrowStd, 5, -1, true },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        RecordingHook hook(row.outcome, row.returned);
        int object = 0;
        int message = 0;
        hosted::DebugCapture debug;

        const int32 result = static_cast<int32>(IUtility->CallHookPkt(hook, &object, &message));

        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(hook.calls, 1);
        EXPECT_EQ(hook.object, &object);
        EXPECT_EQ(hook.message, &message);
        std::vector<std::string> expected = {"QOR_Hook::HookEntry( e0x" + Hex(static_cast<QOR_Hook*>(&hook)) + " )"};
        if (row.caught)
            expected.push_back("QOR_Hook::HookEntry( ) - cought an exception!");
        expected.push_back("QOR_Hook::HookEntry( ) = " + std::to_string(row.expected));
        EXPECT_EQ(debug.Lines(), expected);
    }
}

// A hook whose h_Data is NULL, and a NULL hook handed to the entry itself
// (as a platform call with a bad hook would), reach no OnEntry: the
// result is -1, and the lines name no object.
TEST_F(QorHook, HookWithoutDataOrNoHookIsNotForwarded)
{
    using Entry = int32 (*)(Hook*, APTR, APTR);
    struct Row
    {
        int line;
        bool null_hook; // the entry is called with no hook at all
    };
    const Row rows[] = {
        {__LINE__, false},
        {__LINE__, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        RecordingHook hook(Outcome::Return, 5);
        int object = 0;
        int message = 0;
        hosted::DebugCapture debug;
        int32 result = 0;
        if (row.null_hook)
        {
            // h_Entry holds the entry as the platform's HOOKFUNC; called
            // as the function it is.
            const Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(hook.GetHook()->h_Entry));
            result = entry(nullptr, &object, &message);
        }
        else
        {
            hook.GetHook()->h_Data = nullptr;
            result = static_cast<int32>(IUtility->CallHookPkt(hook.GetHook(), &object, &message));
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(hook.calls, 0);
        const std::vector<std::string> expected = {"QOR_Hook::HookEntry( e0x00000000 )", "QOR_Hook::HookEntry( ) = -1"};
        EXPECT_EQ(debug.Lines(), expected);
    }
}

TEST_F(QorHook, EmbeddedHookNamesTheObject)
{
    RecordingHook hook(Outcome::Return, 0);
    const RecordingHook& read_only = hook;
    Hook* platform_hook = hook;
    const Hook* const_hook = read_only;

    EXPECT_EQ(platform_hook, hook.GetHook());
    EXPECT_EQ(const_hook, read_only.GetHook());
    EXPECT_EQ(const_hook, platform_hook);
    EXPECT_EQ(platform_hook->h_Data, static_cast<QOR_Hook*>(&hook));
    EXPECT_NE(platform_hook->h_Entry, nullptr);
    EXPECT_EQ(platform_hook->h_SubEntry, nullptr);
}

// A hook may be called again from inside its own OnEntry.
class ReentrantHook : public QOR_Hook
{
public:
    int depth = 0;

protected:
    int32 OnEntry(APTR, APTR) override
    {
        if (++depth < 3)
            return 10 + static_cast<int32>(IUtility->CallHookPkt(GetHook(), nullptr, nullptr));
        return 1;
    }
};

TEST_F(QorHook, CalledAgainFromItsOwnOnEntry)
{
    ReentrantHook hook;
    hosted::DebugCapture debug;

    EXPECT_EQ(static_cast<int32>(IUtility->CallHookPkt(hook, nullptr, nullptr)), 21);

    EXPECT_EQ(hook.depth, 3);
    const std::vector<std::string> lines = debug.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "QOR_Hook::HookEntry( ) = 1");
    EXPECT_EQ(lines[4], "QOR_Hook::HookEntry( ) = 11");
    EXPECT_EQ(lines[5], "QOR_Hook::HookEntry( ) = 21");
}

} // namespace
