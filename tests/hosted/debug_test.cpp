// Debug output: DebugPrintF and DebugCapture. (Where QOR_HOSTED_DEBUG sends
// the text is tested with a child program in startup_test.cpp.)
#include <proto/exec.h>
#include <hosted/debug.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(Debug, ACaptureRecordsEachLineWithoutItsNewline)
{
    // Each call ends the line it wrote, so "no newline" stays an entry of its own although the
    // next call's text follows directly, while "two\nlines\n" gives two entries from one call.
    hosted::DebugCapture capture;
    IExec->DebugPrintF("QOR_Thread::Destroy() - Enter.\n");
    IExec->DebugPrintF("%s@%08x %d%%\n", "name", 0x1234u, 50);
    IExec->DebugPrintF("no newline");
    IExec->DebugPrintF("two\nlines\n");
    EXPECT_EQ(capture.Lines(),
              (Lines{"QOR_Thread::Destroy() - Enter.", "name@00001234 50%", "no newline", "two", "lines"}));
}

TEST(Debug, LongTextIsWrittenWhole)
{
    hosted::DebugCapture capture;
    // 10000 characters must come back as one entry, so text cut at a shorter length, or split,
    // fails the comparison.
    const std::string text(10000, 'q');
    IExec->DebugPrintF("%s\n", text.c_str());
    EXPECT_EQ(capture.Lines(), Lines{text});
}

TEST(Debug, CapturesNestAndRecordOnlyTheirOwnLife)
{
    IExec->DebugPrintF("before\n");
    hosted::DebugCapture outer;
    IExec->DebugPrintF("outer\n");
    {
        hosted::DebugCapture inner;
        IExec->DebugPrintF("both\n");
        EXPECT_EQ(inner.Lines(), Lines{"both"});
    }
    IExec->DebugPrintF("outer again\n");
    // The outer capture also records "both", written while the inner one existed, but not
    // "before", which was written before it began.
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
    for (auto& t : tasks)
        t.join();
    Lines lines = capture.Lines();
    // 4 tasks of 200 lines give 800 entries; a line torn by another task's text would change this
    // count or fail to match below.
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

} // namespace
