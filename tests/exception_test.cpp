// QOR_Exception: the error table, the description, both reports, the
// requester, the copy, and what it does without its libraries.
#include <qor/qor_exception.h>

#include <hosted/accounting.h>
#include <hosted/debug.h>
#include <hosted/faults.h>
#include <hosted/requester.h>

#include <gtest/gtest.h>

#include "exception_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qor_test::Report;

// Splits text at each newline and drops the newline itself, giving the form in which debug.Lines()
// returns captured output. "a\nb\n" gives "a" and "b"; an empty line in the middle is kept; an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // Keeps a last line that has no newline. After a closing newline start equals the size, so no
    // empty entry is added.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Holds every test here to the same rule: whatever an exception opens or allocates must be given
// back by the time the body's locals are gone. TearDown compares the holdings then with those from
// before the body.
class QorException : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A fault that was armed but never reached would otherwise strike in a later test.
        hosted::ClearFaults();
        EXPECT_TRUE(hosted::HeldBy() == m_Before) << "the test left something held";
    }

    // Read while the fixture is constructed, thus before the test body; googletest makes a new
    // fixture for each test, so the baseline is fresh every time.
    hosted::Held m_Before = hosted::HeldBy();
};

// Both lookups are static and need no exception object. Codes outside 0 to 9, here -1, 10 and
// 65536, fall back to ERR_USER with the bare "%s" template; 6 and 7 share a name but not a text.
TEST_F(QorException, ErrorTable)
{
    struct Row
    {
        // Set from __LINE__, so that the trace of a failed check points at the table row and not
        // at the loop.
        int line;
        int code;
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, -1, "ERR_USER", "%s" },
        { __LINE__, 0, "ERR_UNKNOWN", "Unknown Error" },
        { __LINE__, 1, "ERR_APP_EXISTS", "Application exists" },
        { __LINE__, 2, "ERR_OPEN_LIB", "Library <%s> open failed" },
        { __LINE__, 3, "ERR_OPEN_IFACE", "Interface <%s> not available" },
        { __LINE__, 4, "ERR_OPEN_CATALOG", "Catalog <%s> cannot be opened" },
        { __LINE__, 5, "ERR_FILE_NOT_FOUND", "File <%s> not found" },
        { __LINE__, 6, "ERR_GUI", "General GUI exception" },
        { __LINE__, 7, "ERR_GUI", "%s" },
        { __LINE__, 8, "ERR_CX_IGNORE", "%s" },
        { __LINE__, 9, "ERR_CX_EXCEPTION", "%s\nCommodity not available." },
        { __LINE__, 10, "ERR_USER", "%s" },
        { __LINE__, 65536, "ERR_USER", "%s" },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        EXPECT_STREQ(QOR_Exception::GetError(row.code), row.name);
        EXPECT_STREQ(QOR_Exception::GetErrorText(row.code), row.text);
    }
}

// Runs one exception through the file report, the debug output and the requester. A template
// without "%s" drops the message (code 0), a null message reads "(null)", and percent signs in a
// message or file name are plain text that must never be taken as a format.
TEST_F(QorException, ReportsFillTheTemplateWithTheMessage)
{
    struct Row
    {
        int line;
        int code;
        const char* message;
        const char* description;
        const char* name;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, 0, "ignored", "Unknown Error", "ERR_UNKNOWN" },
        { __LINE__, 2, "timer.device", "Library <timer.device> open failed", "ERR_OPEN_LIB" },
        { __LINE__, 7, "as it is", "as it is", "ERR_GUI" },
        { __LINE__, 9, "Broker", "Broker\nCommodity not available.", "ERR_CX_EXCEPTION" },
        { __LINE__, 65536, "Cannot open timer.device", "Cannot open timer.device", "ERR_USER" },
        { __LINE__, -1, "100% done, %s %d %n", "100% done, %s %d %n", "ERR_USER" },
        { __LINE__, 65536, nullptr, "(null)", "ERR_USER" },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        QOR_Exception e("dir/my%sfile.cpp", 42, row.code, row.message, nullptr);
        const std::string code = std::to_string(row.code);
        // The printed form differs from the requester's below: no space before "@", no colon after
        // "Error Code", and a closing newline. Whoever changes one layout must leave the other as
        // it is.
        const std::string printed = std::string("File: dir/my%sfile.cpp@ Line: 42\nException: ") + row.description +
                                    "\nError Code " + code + " (" + row.name + ")\n";
        EXPECT_EQ(e.GetErrorCode(), row.code);
        EXPECT_EQ(Report(e), printed);

        hosted::DebugCapture debug;
        e.PrintF();
        // The number of lines follows the description: code 9 has a newline in its template, so
        // its report makes four lines where the other rows make three.
        EXPECT_EQ(debug.Lines(), Lines(printed));

        // The argument is the answer that the captured requester gives, and Warn returns it.
        hosted::RequesterCapture requester(0);
        EXPECT_EQ(e.Warn(nullptr, nullptr), 0);
        const std::vector<hosted::ShownRequester> shown = requester.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "QOR Error");
        EXPECT_EQ(shown[0].text, std::string("File: dir/my%sfile.cpp @ Line: 42\nException: ") + row.description +
                                     "\nError Code: " + code + " (" + row.name + ")");
        EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    }
}

TEST_F(QorException, NullFileNameShowsTheSameEverywhere)
{
    QOR_Exception e(nullptr, 7, 65536, nullptr, nullptr);
    EXPECT_EQ(Report(e), "File: (null)@ Line: 7\nException: (null)\nError Code 65536 (ERR_USER)\n");
    hosted::RequesterCapture requester(0);
    e.Warn(nullptr, nullptr);
    ASSERT_EQ(requester.Shown().size(), 1u);
    EXPECT_EQ(requester.Shown()[0].text, "File: (null) @ Line: 7\nException: (null)\nError Code: 65536 (ERR_USER)");
}

// Title and button text passed to Warn stay in the object for later calls, and a null, to Warn or
// to a setter, means "leave as it is". The buttons are split at "|", and "%s" in a label is shown
// literally.
TEST_F(QorException, TitleAndButtonsOfWarnAreKept)
{
    QOR_Exception e("a.cpp", 1, 65536, "m", nullptr);
    hosted::RequesterCapture requester(2);

    EXPECT_EQ(e.Warn(nullptr, nullptr), 2);
    EXPECT_EQ(e.Warn("Note! We got an Exception.", "Retry|100% sure %s|Quit"), 2);
    EXPECT_EQ(e.Warn(nullptr, nullptr), 2);
    e.SetTitle(nullptr);
    e.SetButtonText(nullptr);
    EXPECT_EQ(e.Warn(nullptr, nullptr), 2);
    e.SetTitle("Mine");
    e.SetButtonText("I know!");
    EXPECT_EQ(e.Warn(nullptr, nullptr), 2);

    const std::vector<hosted::ShownRequester> shown = requester.Shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].title, "QOR Error");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    const std::vector<std::string> three = {"Retry", "100% sure %s", "Quit"};
    // Requesters 1 to 3 are the call that passes the texts, the call with nulls after it, and the
    // call after both setters got null; all must look alike.
    for (int i = 1; i <= 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].title, "Note! We got an Exception.");
        EXPECT_EQ(shown[i].buttons, three);
    }
    EXPECT_EQ(shown[4].title, "Mine");
    EXPECT_EQ(shown[4].buttons, std::vector<std::string>{"I know!"});
}

TEST_F(QorException, ButtonTextOfTheConstructorIsShown)
{
    QOR_Exception e("a.cpp", 1, 65536, "m", "Quit");
    hosted::RequesterCapture requester(0);
    e.Warn(nullptr, nullptr);
    ASSERT_EQ(requester.Shown().size(), 1u);
    EXPECT_EQ(requester.Shown()[0].buttons, std::vector<std::string>{"Quit"});
}

// The cut applies to the whole composed text, not to the message alone. The part before the
// message takes 33 characters, so 990 of the 2000 x's remain and the error code line is lost.
TEST_F(QorException, RequesterTextIsCutAt1023Characters)
{
    const std::string message(2000, 'x');
    QOR_Exception e("a.cpp", 1, 65536, message.c_str(), nullptr);
    hosted::RequesterCapture requester(0);
    e.Warn(nullptr, nullptr);
    ASSERT_EQ(requester.Shown().size(), 1u);
    const std::string expected = ("File: a.cpp @ Line: 1\nException: " + message).substr(0, 1023);
    EXPECT_EQ(requester.Shown()[0].text, expected);
}

// The template is copied with its "%s" unfilled, whatever message the object holds. The length
// counts the terminating null: 8 leaves room for the seven characters of "Library", and 1 gives an
// empty string.
TEST_F(QorException, BufferLookupCopiesTheRawTemplate)
{
    struct Row
    {
        int line;
        int code;
        int len;
        const char* expected;
    };
    const Row rows[] = {
        // clang-format off
        { __LINE__, 2, 8, "Library" },
        { __LINE__, 2, 64, "Library <%s> open failed" },
        { __LINE__, 2, 1, "" },
        { __LINE__, 65536, 64, "%s" },
        { __LINE__, 9, 3, "%s" },
        // clang-format on
    };
    QOR_Exception e("a.cpp", 1, 0, "m", nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        char buffer[64];
        // The filler holds no null byte, so the terminator that ends the compared string must come
        // from the call.
        std::memset(buffer, '#', sizeof(buffer));
        e.GetErrorText(row.code, buffer, row.len);
        EXPECT_STREQ(buffer, row.expected);
    }
    // With length 0 there is no room even for a terminator, so the buffer must stay as it was.
    char untouched[4] = "abc";
    e.GetErrorText(2, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

// One exception accounts for two library opens, two interfaces and four strings, and a copy takes
// the same again, so either object can go first without harming the other.
TEST_F(QorException, CopyOwnsItsStringsAndHandles)
{
    const hosted::Held before = hosted::HeldBy();
    // Created on the heap so that it can be destroyed while the copy lives on.
    auto* original = new QOR_Exception("src.cpp", 9, 2, "timer.device", "Go");
    const hosted::Held one = hosted::HeldBy();
    EXPECT_EQ(one.library_opens - before.library_opens, 2u);
    EXPECT_EQ(one.interfaces - before.interfaces, 2u);
    EXPECT_EQ(one.strings - before.strings, 4u);
    // Changed after construction, so the copy has to take the current title and not the default
    // one. The count of eight strings below also shows that the new title replaced the old one
    // rather than adding to it.
    original->SetTitle("Copied title");

    QOR_Exception copy(*original);
    const hosted::Held two = hosted::HeldBy();
    EXPECT_EQ(two.library_opens - before.library_opens, 4u);
    EXPECT_EQ(two.interfaces - before.interfaces, 4u);
    EXPECT_EQ(two.strings - before.strings, 8u);

    const std::string report = Report(*original);
    // From here on the copy stands alone; strings or handles shared with the original would now be
    // gone.
    delete original;
    EXPECT_EQ(Report(copy), report);
    EXPECT_EQ(copy.GetErrorCode(), 2);
    hosted::RequesterCapture requester(0);
    copy.Warn(nullptr, nullptr);
    ASSERT_EQ(requester.Shown().size(), 1u);
    EXPECT_EQ(requester.Shown()[0].title, "Copied title");
    EXPECT_EQ(requester.Shown()[0].buttons, std::vector<std::string>{"Go"});
}

// The exception object lives until the handler ends, so the check in TearDown also covers what a
// throw leaves behind.
TEST_F(QorException, ThrownByValueAndCaughtByReference)
{
    try
    {
        throw QOR_Exception("t.cpp", 3, 65536, "Application Exiting!", nullptr);
    }
    catch (const QOR_Exception& e)
    {
        EXPECT_EQ(Report(e), "File: t.cpp@ Line: 3\nException: Application Exiting!\nError Code 65536 (ERR_USER)\n");
    }
}

TEST_F(QorException, WithoutItsLibrariesNothingIsShown)
{
    struct Row
    {
        int line;
        hosted::Fault fault;
        // How many calls succeed before the one that fails: 0 hits utility.library, 1 lets it pass
        // and hits intuition.library.
        unsigned skip;
        bool has_utility;
    };
    // utility.library is opened before intuition.library.
    const Row rows[] = {
        // clang-format off
        { __LINE__, hosted::Fault::OpenLibrary, 0, false },
        { __LINE__, hosted::Fault::GetInterface, 0, false },
        { __LINE__, hosted::Fault::OpenLibrary, 1, true },
        { __LINE__, hosted::Fault::GetInterface, 1, true },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        hosted::FailNext(row.fault, row.skip);
        QOR_Exception e("a.cpp", 1, 65536, "m", nullptr);
        // The fault is meant for the constructor alone; the calls below must run with what the
        // object did or did not get there.
        hosted::ClearFaults();

        hosted::DebugCapture debug;
        // Answers 1, so the 0 expected from Warn cannot have come from a requester.
        hosted::RequesterCapture requester(1);
        EXPECT_EQ(e.Warn("T", "B"), 0);
        EXPECT_TRUE(requester.Shown().empty());
        e.PrintF();
        const std::string report = Report(e);
        // Sixteen bytes hold fifteen characters of the template and the null, hence "Library <%s>
        // op". Without utility.library the old content is still replaced, by an empty string.
        char buffer[16] = "untouched";
        e.GetErrorText(2, buffer, sizeof(buffer));
        if (row.has_utility)
        {
            EXPECT_EQ(report, "File: a.cpp@ Line: 1\nException: m\nError Code 65536 (ERR_USER)\n");
            EXPECT_EQ(debug.Lines().size(), 3u);
            EXPECT_STREQ(buffer, "Library <%s> op");
        }
        else
        {
            EXPECT_EQ(report, "");
            EXPECT_TRUE(debug.Lines().empty());
            EXPECT_STREQ(buffer, "");
        }
    }
}

// When the description cannot be formatted, Warn returns 0 and must not keep the title and buttons
// it was given: the last call, which succeeds, still shows the defaults.
TEST_F(QorException, WithoutADescriptionNothingIsShownOrChanged)
{
    QOR_Exception e("a.cpp", 1, 65536, "m", nullptr);
    hosted::DebugCapture debug;
    hosted::RequesterCapture requester(1);

    hosted::FailNext(hosted::Fault::Format);
    EXPECT_EQ(e.Warn("New title", "New button"), 0);
    // Armed again because a fault is used up by the one call that it makes fail.
    hosted::FailNext(hosted::Fault::Format);
    e.PrintF();
    hosted::FailNext(hosted::Fault::Format);
    EXPECT_EQ(Report(e), "");
    EXPECT_TRUE(requester.Shown().empty());
    EXPECT_TRUE(debug.Lines().empty());

    EXPECT_EQ(e.Warn(nullptr, nullptr), 1);
    ASSERT_EQ(requester.Shown().size(), 1u);
    EXPECT_EQ(requester.Shown()[0].title, "QOR Error");
    EXPECT_EQ(requester.Shown()[0].buttons, std::vector<std::string>{"OK"});
}

// A setter whose copy fails does not fall back to the earlier value: "Given" or "Kept" is gone,
// and the requester shows what an empty field gives.
TEST_F(QorException, ACopyThatCannotBeMadeLeavesTheFieldEmpty)
{
    struct Row
    {
        int line;
        // A pointer to the setter, so that one loop body tests both.
        void (QOR_Exception::*set)(const char*);
        std::string title; // what the next requester shows
        std::vector<std::string> buttons;
    };
    const Row rows[] = {
        // No title: the system's own shows ("System Request", as on the platform).
        // clang-format off
        { __LINE__, &QOR_Exception::SetTitle, "System Request", { "Kept" } },
        // No button text: the one button "OK".
        { __LINE__, &QOR_Exception::SetButtonText, "Given", { "OK" } },
        // clang-format on
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        QOR_Exception e("a.cpp", 1, 65536, "m", nullptr);
        e.SetTitle("Given");
        e.SetButtonText("Kept");
        // Armed after the two setters above have worked, so the failure hits the copy of "Lost"
        // and not the values it is to replace.
        hosted::FailNext(hosted::Fault::Format);
        (e.*row.set)("Lost");
        hosted::RequesterCapture requester(0);
        e.Warn(nullptr, nullptr);
        ASSERT_EQ(requester.Shown().size(), 1u);
        EXPECT_EQ(requester.Shown()[0].title, row.title);
        EXPECT_EQ(requester.Shown()[0].buttons, row.buttons);
    }
}

} // namespace
