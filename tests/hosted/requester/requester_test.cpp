// intuition's EasyRequest: the formats filled with C's rules from typed
// arguments, the buttons and their numbering, odd and long texts, and the
// requester of a program without a terminal.
#include <proto/exec.h>
#include <proto/intuition.h>
#include <hosted/accounting.h>
#include <hosted/requester.h>

#include "run_child.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using hosted::FormatArg;
using hosted::MakeFormatArg;

// Checks requesters from two sides. The fixture opens the library and its interface for each test,
// and Show sends a title, text, button string and typed arguments through EasyRequestArgs while a
// capture stands in for the user, so the tables compare the recorded title, text and buttons with
// literal expectations. The last test uses no fixture: it runs a child program and reads its
// output and standard error. Tables carry their source line so that a failing row can be found.
class Requester : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Base = IExec->OpenLibrary("intuition.library", 50);
        ASSERT_NE(m_Base, nullptr);
        IIntuition = reinterpret_cast<IntuitionIFace*>(IExec->GetInterface(m_Base, "main", 1, nullptr));
        ASSERT_NE(IIntuition, nullptr);
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp skips the test body but still leads here, so the interface may
        // be null. It goes before the library it came from is closed.
        if (IIntuition)
            IExec->DropInterface(IIntuition);
        IExec->CloseLibrary(m_Base);
        // After the close this task must hold exactly what a default Held says, so a requester
        // that leaves something behind fails whichever test showed it.
        EXPECT_EQ(hosted::HeldBy(IExec->FindTask(nullptr)), hosted::Held{});
    }

    // What a requester shows (answered by a capture) with these arguments.
    hosted::ShownRequester Show(const char* title, const char* text, const char* gadgets,
                                const std::vector<FormatArg>& args = {}, int32* answer = nullptr, int given = 0)
    {
        // The capture has to exist before the request is made, and its scope ends with this call,
        // so each Show starts with an empty record.
        hosted::RequesterCapture capture(given);
        const EasyStruct es = {sizeof(EasyStruct), 0, title, text, gadgets, nullptr, nullptr};
        const int32 got = IIntuition->EasyRequestArgs(nullptr, &es, nullptr, args.data(), args.size());
        if (answer)
            *answer = got;
        const auto shown = capture.Shown();
        EXPECT_EQ(shown.size(), 1u);
        // The size check above doesn't stop the function, so an empty record yields a default
        // requester instead of an index out of range.
        return shown.empty() ? hosted::ShownRequester{} : shown[0];
    }

    Library* m_Base = nullptr;
    IntuitionIFace* IIntuition = nullptr;
};

// The C++ type of each value picks its FormatArg: 255u and 255, or 'o' and "o", are different
// arguments. Taking them by value turns string literals into pointers, and the braces keep them in
// order.
template <typename... A>
std::vector<FormatArg> Args(A... a)
{
    return {MakeFormatArg(a)...};
}

TEST_F(Requester, FillsConversionsWithCsRules)
{
    struct Row
    {
        int line;
        const char* format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // Lengths narrow as in C: %hhd of 300 gives 300 - 256 = 44, and %hu of 70000 gives 70000 -
    // 65536 = 4464. A star takes its number from the arguments before the value: width -3 means
    // left-justified in 3, and precision -1 counts as none given, hence six decimals.
    const Row rows[] = {
        // clang-format off
        {__LINE__, "100%%", {}, "100%"},
        {__LINE__, "%d|%i", Args(42, -7), "42|-7"},
        {__LINE__, "[%5d] [%-5d] [%05d]", Args(42, 42, 42), "[   42] [42   ] [00042]"},
        {__LINE__, "%+d % d", Args(5, 5), "+5  5"},
        {__LINE__, "%x %X %#x %o", Args(255u, 255u, 255u, 8u), "ff FF 0xff 10"},
        {__LINE__, "%u", Args(-1), "4294967295"},
        {__LINE__, "%d", Args(4294967295u), "-1"},
        {__LINE__, "%hhd %hu", Args(300, 70000), "44 4464"},
        {__LINE__, "%lld %llu", Args(-1099511627776LL, 18446744073709551615ULL), "-1099511627776 18446744073709551615"},
        {__LINE__, "%c%c", Args('o', 'k'), "ok"},
        {__LINE__, "%s, %.3s, [%6s] [%-6s]", Args("all", "hello", "ab", "ab"), "all, hel, [    ab] [ab    ]"},
        {__LINE__, "%s", Args(static_cast<const char*>(nullptr)), "(null)"},
        {__LINE__, "%.2f %10.3e %g %G", Args(3.14159, 12345.678, 0.0001, 1e20), "3.14  1.235e+04 0.0001 1E+20"},
        {__LINE__, "%Lf %lf", Args(0.5, 0.25), "0.500000 0.250000"},
        {__LINE__, "%*d|%-*d|%*d", Args(5, 42, 3, 7, -3, 7), "   42|7  |7  "},
        {__LINE__, "%.*f %.*f", Args(2, 3.14159, -1, 1.5), "3.14 1.500000"},
        {__LINE__, "%p", Args(static_cast<void*>(nullptr)), "(nil)"},
        {__LINE__, "%x %08x", Args(reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x12)), "1234 00000012"},
        // clang-format on
    };
    for (const Row& row : rows)
        EXPECT_EQ(Show("T", row.format, "OK", row.args).text, row.expected) << "row of line " << row.line;
}

TEST_F(Requester, ShowsAConversionLiterallyWhenItsArgumentIsMissingOrOfTheWrongKind)
{
    struct Row
    {
        int line;
        const char* format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // A conversion shown literally still uses up its argument: in "%s %d" with 5 and 6, %s takes
    // the 5 and %d prints 6. In "50% off" the "% o" reads as an octal conversion with a space
    // flag, and stays because no argument is left.
    const Row rows[] = {
        // clang-format off
        {__LINE__, "%d and %s", Args(1), "1 and %s"},
        {__LINE__, "%s", Args(5), "%s"},
        {__LINE__, "%d", Args("text"), "%d"},
        {__LINE__, "%f", Args(1), "%f"},
        {__LINE__, "%c", Args(1.5), "%c"},
        {__LINE__, "%s %d", Args(5, 6), "%s 6"},            // each conversion takes its argument
        {__LINE__, "%n%d", Args(static_cast<void*>(nullptr), 3), "%n3"}, // %n writes nothing
        {__LINE__, "%*d", Args("x", 1), "%*d"},
        {__LINE__, "%ls", Args("wide?"), "%ls"},
        {__LINE__, "%hs", Args("x"), "%hs"},
        {__LINE__, "%1$d", Args(1), "%1$d"},                // positional: not supported
        {__LINE__, "%", {}, "%"},
        {__LINE__, "50% off", {}, "50% off"},
        {__LINE__, "%y %5 %-", {}, "%y %5 %-"},
        {__LINE__, "%5%", Args(1), "%5%"},
        {__LINE__, "%%%d%%", Args(9), "%9%"},
        {__LINE__, "%lld %s %f", {}, "%lld %s %f"},
        // clang-format on
    };
    for (const Row& row : rows)
        EXPECT_EQ(Show("T", row.format, "OK", row.args).text, row.expected) << "row of line " << row.line;
}

TEST_F(Requester, CutsWidthsAndPrecisionsAt4096)
{
    EXPECT_EQ(Show("T", "%999999999999d", "OK", Args(1)).text.size(), 4096u);
    // The precision is cut, not the whole result: "1", the point and 4096 decimals make 4098.
    EXPECT_EQ(Show("T", "%.99999f", "OK", Args(1.0)).text.size(), 4098u);
    EXPECT_EQ(Show("T", "%*d", "OK", Args(2147483647, 1)).text.size(), 4096u);
}

TEST_F(Requester, SplitsButtonsAtBarsAndNumbersThemFromTheLeftWithTheRightmostZero)
{
    struct Row
    {
        int line;
        const char* gadgets;
        std::vector<std::string> buttons;
    };
    // A null or empty string gives the single button OK, but a lone bar gives two buttons with
    // empty labels. Labels are formatted too, so %% becomes one percent sign.
    const Row rows[] = {
        // clang-format off
        {__LINE__, "Yes|No", {"Yes", "No"}},
        {__LINE__, "Retry|Skip|Cancel", {"Retry", "Skip", "Cancel"}},
        {__LINE__, "Only", {"Only"}},
        {__LINE__, nullptr, {"OK"}},
        {__LINE__, "", {"OK"}},
        {__LINE__, "|", {"", ""}},
        {__LINE__, "100%%|50%%", {"100%", "50%"}},
        // clang-format on
    };
    for (const Row& row : rows)
        EXPECT_EQ(Show("T", "text", row.gadgets).buttons, row.buttons) << "row of line " << row.line;
    // Starts at a value the capture isn't given, so the 2 can only have come from the request.
    int32 answer = -1;
    Show("T", "text", "A|B|C", {}, &answer, 2);
    EXPECT_EQ(answer, 2); // a capture answers for the user
}

TEST_F(Requester, TheTextTakesTheFirstArgumentsAndTheButtonsTheRest)
{
    // One argument list serves both strings: the text uses 3 and "/tmp", and the buttons go on
    // from the third.
    const auto shown = Show("Files", "%d files in %s", "%s|%s", Args(3, "/tmp", "Keep", "Delete"));
    EXPECT_EQ(shown.text, "3 files in /tmp");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Keep", "Delete"}));
}

TEST_F(Requester, TheTitleIsPlainText)
{
    // Neither %% nor %d changes in a title, even with an argument at hand; a null title gets the
    // default one.
    EXPECT_EQ(Show("100%% %d", "x", "OK", Args(1)).title, "100%% %d");
    EXPECT_EQ(Show(nullptr, "x", "OK").title, "System Request");
    EXPECT_EQ(Show("T", nullptr, "OK").text, "");
}

TEST_F(Requester, TakesTextsOfAnyLengthAndAnyBytes)
{
    std::string plain(1 << 20, 'x');
    for (size_t i = 0; i < plain.size(); i += 77)
        plain[i] = '\n';
    EXPECT_EQ(Show("T", plain.c_str(), "OK").text, plain);

    std::mt19937 random(3);
    std::string bytes(1 << 16, ' ');
    // The range is 1 to 255, since a zero byte would end the C string early.
    for (char& c : bytes)
        c = static_cast<char>(1 + random() % 255); // any byte but the terminator
    for (int i = 0; i < 8; ++i)
    {
        // Shuffling keeps the same bytes but puts new neighbours after each percent sign, so every
        // round tries other conversions.
        std::shuffle(bytes.begin(), bytes.end(), random);
        const auto shown = Show(bytes.c_str(), bytes.c_str(), bytes.c_str(), Args(1, "s", 2.5, nullptr));
        // Conversions without a fitting argument keep their own length and %% shrinks, so only the
        // four arguments can lengthen the text.
        EXPECT_LE(shown.text.size(), bytes.size() + 64);
        EXPECT_EQ(shown.title, bytes);
    }
}

TEST(RequesterWithoutTerminal, WritesToStandardErrorAndAnswersTheRightmostAtOnce)
{
    const std::string program = std::string(QOR_TEST_PROGRAM_DIR) + "/console_requester";
    struct Row
    {
        int line;
        const char* title;
        const char* text;
        const char* gadgets;
        std::vector<std::string> shown;
    };
    // A "-" for title or buttons is expected to bring the defaults. Control bytes must come out as
    // question marks, so the escape sequence arrives as the plain characters "?[2J".
    const Row rows[] = {
        // clang-format off
        {__LINE__, "Note!", "File: x @ Line: 1\nException: 50%% done", "I know!",
         {"Note!", "File: x @ Line: 1", "Exception: 50% done", "[I know!]"}},
        {__LINE__, "Choose", "Which one?", "One|Two|Three", {"Choose", "Which one?", "[One] [Two] [Three]"}},
        {__LINE__, "-", "No buttons given", "-", {"System Request", "No buttons given", "[OK]"}},
        {__LINE__, "Bytes", "bell\a escape\x1b[2J", "OK", {"bell? escape?[2J"}},
        // clang-format on
    };
    for (const Row& row : rows)
    {
        const child::Outcome r = child::Run({program, row.title, row.text, row.gadgets});
        EXPECT_EQ(r.status, 0) << "row of line " << row.line << "\n" << r.err;
        // The answer is 0 with one button as with three, because the rightmost is chosen without
        // any input.
        EXPECT_EQ(r.out, "ready\nanswer 0\n") << "row of line " << row.line;
        // Each part is searched for by itself, so the order and layout between parts are left
        // open.
        for (const std::string& part : row.shown)
            EXPECT_NE(r.err.find(part), std::string::npos)
                << "row of line " << row.line << ": \"" << part << "\" not in:\n"
                << r.err;
    }
}

} // namespace
