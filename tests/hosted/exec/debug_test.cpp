// Debug output: DebugPrintF and DebugCapture, and with the child program
// probe, the destinations that QOR_HOSTED_DEBUG names and whole lines
// through a pipe.
#include <proto/exec.h>
#include <hosted/debug.h>

#include "run_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(Debug, ACaptureRecordsEachLineWithoutItsNewline)
{
    // Recording starts when the capture is constructed, so it has to exist before the first
    // DebugPrintF. The comparison at the end is exact: an extra, missing or reordered entry fails
    // it.
    hosted::DebugCapture capture;
    IExec->DebugPrintF("QOR_Thread::Destroy() - Enter.\n");
    // The format becomes name@00001234 50%: %08x pads 0x1234 to eight digits with zeros, and %%
    // prints a single percent sign.
    IExec->DebugPrintF("%s@%08x %d%%\n", "name", 0x1234u, 50);
    IExec->DebugPrintF("no newline");
    // One call with two newlines makes two entries. The call before it had no newline and still
    // has an entry of its own, so the end of a call closes a line too and "no newline" is not
    // joined to "two".
    IExec->DebugPrintF("two\nlines\n");
    EXPECT_EQ(capture.Lines(),
              (Lines{"QOR_Thread::Destroy() - Enter.", "name@00001234 50%", "no newline", "two", "lines"}));
}

TEST(Debug, LongTextIsWrittenWhole)
{
    hosted::DebugCapture capture;
    // A formatter with a fixed buffer would cut or split a text of 10000 characters; the single
    // expected entry rules out both.
    const std::string text(10000, 'q');
    IExec->DebugPrintF("%s\n", text.c_str());
    EXPECT_EQ(capture.Lines(), Lines{text});
}

TEST(Debug, CapturesNestAndRecordOnlyTheirOwnLife)
{
    // Printed before outer exists, so it must be missing from the expected lines.
    IExec->DebugPrintF("before\n");
    hosted::DebugCapture outer;
    IExec->DebugPrintF("outer\n");
    {
        // While both captures live, a line goes to both. Once this scope ends, "outer again"
        // reaches outer alone, which shows that destroying the inner capture leaves the outer one
        // recording.
        hosted::DebugCapture inner;
        IExec->DebugPrintF("both\n");
        EXPECT_EQ(inner.Lines(), Lines{"both"});
    }
    IExec->DebugPrintF("outer again\n");
    EXPECT_EQ(outer.Lines(), (Lines{"outer", "both", "outer again"}));
}

TEST(Debug, LinesOfEveryTaskAreRecordedWhole)
{
    hosted::DebugCapture capture;
    constexpr int kTasks = 4, kLines = 200;
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                IExec->DebugPrintF("task %d line %d ....................................\n", t, i);
        });
    // The lines are read only after the joins, when no task can still be adding to the capture.
    for (auto& t : tasks)
        t.join();
    Lines lines = capture.Lines();
    ASSERT_EQ(lines.size(), size_t{kTasks * kLines});
    Lines expected;
    for (int t = 0; t < kTasks; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.push_back("task " + std::to_string(t) + " line " + std::to_string(i) +
                               " ....................................");
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// The lines of text, without their newlines; text must end in one.
Lines SplitLines(const std::string& text)
{
    Lines lines;
    size_t start = 0;
    // For "a\nb\n" the loop yields "a" and "b" and leaves start at 4, the size of the text. For
    // "a\nb" it stops with start at 2 of 3, drops the "b", and the check below fails. Empty text
    // gives no lines and passes.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text does not end with a newline";
    return lines;
}

TEST(Debug, TheSettingNamesNowhereStandardErrorStandardOutputOrAFile)
{
    enum Where
    {
        Nowhere,
        Stderr,
        Stdout,
        File,
        Refused /* a word that is none of the setting's and no path: one line, status 2 */
    };
    struct Row
    {
        int line;
        const char* setting;
        Where where;
        // Name of the file expected in the probe's directory; empty in the rows that expect none.
        const char* file;
    };
    // clang-format off
    const Row rows[] = {
        {__LINE__, nullptr, Nowhere, ""},
        {__LINE__, "", Nowhere, ""},
        {__LINE__, "off", Nowhere, ""},
        {__LINE__, "OFF", Nowhere, ""},
        {__LINE__, "0", Nowhere, ""},
        {__LINE__, "stderr", Stderr, ""},
        {__LINE__, "STDERR", Stderr, ""},
        {__LINE__, "1", Stderr, ""},
        {__LINE__, "on", Stderr, ""},
        {__LINE__, "On", Stderr, ""},
        {__LINE__, "stdout", Stdout, ""},
        {__LINE__, "StdOut", Stdout, ""},
        {__LINE__, "./off", File, "off"},
        {__LINE__, "./STDERR", File, "STDERR"},
        {__LINE__, "2", Refused, ""},
        {__LINE__, "offline", Refused, ""},
        {__LINE__, "debug.log", Refused, ""},
    };
    // clang-format on
    char dir[] = "/tmp/qor-debug-setting-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so dir has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        // A null setting gives an empty string, so the variable is not mentioned at all; the
        // setting "" still names the variable, with nothing after the equals sign.
        const std::string env = row.setting ? std::string("'QOR_HOSTED_DEBUG=") + row.setting + "'" : "";
        const child::Outcome run = child::RunProbe("debug", env, dir);
        EXPECT_EQ(run.status, row.where == Refused ? 2 : 0);
        std::map<std::string, size_t> lines_in;
        lines_in["stderr"] = SplitLines(run.err).size();
        lines_in["stdout"] = SplitLines(run.out).size();
        // A file found here adds a key to lines_in, so an unexpected file fails the comparison
        // even when it is empty. Removing it after the count keeps it out of the next row's
        // result.
        for (const auto& entry : std::filesystem::directory_iterator(dir))
        {
            std::ifstream file(entry.path());
            lines_in["file " + entry.path().filename().string()] =
                std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n');
            std::filesystem::remove_all(entry.path());
        }
        // Both streams start at zero, so a row checks the silence of the other destinations as
        // well as the 800 lines in its own.
        std::map<std::string, size_t> expected = {{"stderr", 0}, {"stdout", 0}};
        if (row.where == Stderr)
            expected["stderr"] = 800;
        if (row.where == Stdout)
            expected["stdout"] = 800;
        if (row.where == File)
            expected[std::string("file ") + row.file] = 800;
        if (row.where == Refused)
            expected["stderr"] = 1;
        EXPECT_EQ(lines_in, expected);
    }
    std::filesystem::remove_all(dir);
}

TEST(Debug, EachCallComesOutWholeThroughAPipeThatTakesOnlyPartOfIt)
{
    // Two tasks write lines of 300 kB each, far more than the pipe holds,
    // to standard error, which is a pipe that this test reads.
    const child::Outcome run = child::RunProbe("debug-long", "QOR_HOSTED_DEBUG=stderr");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    std::map<std::string, int> whole;
    int cut = 0;
    for (const std::string& line : SplitLines(run.err))
    {
        const char letter = line.size() > 6 ? line[5] : '?';
        const size_t tail = line.find(' ', 12);
        if (line.size() > 6 && (letter == 'a' || letter == 'b') && tail != std::string::npos &&
            line.compare(tail + 1, std::string::npos, std::string(300000, letter)) == 0)
            ++whole[line.substr(0, tail)];
        else
            ++cut;
    }
    EXPECT_EQ(cut, 0) << "lines cut or mixed with another task's";
    // Two names with eight lines each make 16 keys, each seen once. A lost line leaves a key out
    // and a repeated one raises its count to 2.
    std::map<std::string, int> expected;
    for (const char* name : {"long a", "long b"})
        for (int i = 0; i < 8; ++i)
            expected[std::string(name) + " line " + std::to_string(i)] = 1;
    EXPECT_EQ(whole, expected);
}

} // namespace
