#ifndef QOR_TESTS_HOSTED_TASK_REPORT_ENTRIES_H
#define QOR_TESTS_HOSTED_TASK_REPORT_ENTRIES_H
// Reading the task report (hosted/src/task_report.h) that a child program
// wrote: one task's entry, and the mask its line gives.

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

} // namespace qor_test

#endif
