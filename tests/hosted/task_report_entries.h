#ifndef QOR_TESTS_HOSTED_TASK_REPORT_ENTRIES_H
#define QOR_TESTS_HOSTED_TASK_REPORT_ENTRIES_H
// Reading the task report (hosted/src/exec/task_report.h) that a child program
// wrote: one task's entry, the mask its line gives, how far off a pending
// timer request is due, and the check of a task that waits for a reply on
// a port of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qor_test {

// The lines of the report's entry for the task name: its own line and the
// lines under it; empty when there is none.
inline std::vector<std::string> Entry(const std::string& report, const std::string& name)
{
    std::vector<std::string> lines;
    size_t at = report.find("\n  task \"" + name + "\" (0x");
    if (at == std::string::npos)
        return lines;
    ++at;
    do
    {
        size_t end = report.find('\n', at);
        if (end == std::string::npos)
            end = report.size();
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    } while (at < report.size() && report.compare(at, 4, "    ") == 0);
    return lines;
}

inline bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The mask a task's line gives, or 0.
inline unsigned long MaskOf(const std::string& line)
{
    const size_t at = line.find("): waits for signals 0x");
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + 23, 8), nullptr, 16);
}

// The seconds of ", in S.SSS s)" in a line of a pending timer request,
// with exactly three decimals; -1 when the line has no such part.
inline double DueIn(const std::string& line)
{
    const std::string start = ", in ";
    const size_t at = line.find(start);
    if (at == std::string::npos)
        return -1;
    const size_t number = at + start.size();
    const size_t point = line.find('.', number);
    const size_t end = line.find(" s)", number);
    if (point == std::string::npos || end != point + 4 || point == number ||
        line.find_first_not_of("0123456789", number) != point || line.find_first_not_of("0123456789", point + 1) != end)
        return -1;
    return std::stod(line.substr(number, end - number));
}

// The task name waits on its own reply port, "NAME's reply", alone: its
// mask is that port's bit.
inline void ExpectWaitForItsReply(const std::string& report, const std::string& name)
{
    const auto lines = Entry(report, name);
    ASSERT_EQ(lines.size(), 2u) << name;
    unsigned bit = 99;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "    signal %u: port 0x", &bit), 1) << lines[1];
    ASSERT_LT(bit, 32u);
    EXPECT_EQ(MaskOf(lines[0]), 1ul << bit) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], " \"" + name + "'s reply\"")) << lines[1];
}

} // namespace qor_test

#endif
