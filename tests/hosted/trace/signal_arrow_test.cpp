// The trace's arrows of signals (QOR_HOSTED_TRACE): a Signal's arrow ends
// at the wait that it ended, which is the first Signal to that task of a
// bit the wait was for, sent after the wait began. A bit the task does
// not wait for ends nothing, nor does a signal that a wait took at once,
// before a later wait began.
#include "run_child.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The value of "key": in a line of the trace (a number, or a string
// without its quotes); "" when the line has none.
std::string Field(const std::string& line, const std::string& key)
{
    const std::string marker = "\"" + key + "\":";
    const size_t at = line.find(marker);
    if (at == std::string::npos)
        return "";
    size_t begin = at + marker.size();
    if (begin < line.size() && line[begin] == '"')
        return line.substr(begin + 1, line.find('"', begin + 1) - begin - 1);
    const size_t end = line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
}

// The signal arrows of a trace in the order of their starts, each as
// "FROM>TO MASK" by the lanes' names (one event a line, as the writer
// puts them).
std::vector<std::string> SignalArrows(const std::string& path)
{
    std::ifstream in(path);
    std::map<std::string, std::string> names;
    std::map<std::string, std::pair<std::string, std::string>> starts; // id: lane, mask
    std::map<std::string, std::string> finishes;                        // id: lane
    std::vector<std::string> order;
    std::string line;
    while (std::getline(in, line))
    {
        const std::string phase = Field(line, "ph");
        if (phase == "M")
        {
            const size_t args = line.find("\"args\":"); // the lane's name is args' name
            names[Field(line, "tid")] = args == std::string::npos ? "" : Field(line.substr(args), "name");
        }
        else if (phase == "s" && Field(line, "cat") == "signal")
        {
            starts[Field(line, "id")] = {Field(line, "tid"), Field(line, "signals")};
            order.push_back(Field(line, "id"));
        }
        else if (phase == "f" && Field(line, "cat") == "signal")
            finishes[Field(line, "id")] = Field(line, "tid");
    }
    std::vector<std::string> arrows;
    for (const std::string& id : order)
        arrows.push_back(names[starts[id].first] + ">" + names[finishes[id]] + " " + starts[id].second);
    return arrows;
}

TEST(SignalArrows, EachEndsAtTheWaitItEnded)
{
    // trace_probe signals, one task at a time: the waiter tells main that
    // it waits (CTRL-D), then waits for CTRL-F; main sends CTRL-E, which
    // it does not wait for, and CTRL-F. The waiter's Wait for CTRL-E then
    // takes that CTRL-E at once; its next Wait for CTRL-E is ended by
    // main's second CTRL-E, not by the first, sent before it began.
    const std::string path = testing::TempDir() + "signal_arrows_" + std::to_string(getpid()) + ".json";
    unlink(path.c_str());
    const child::Outcome run = child::RunProgram(
        "trace_probe", "signals", "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual QOR_HOSTED_TRACE=" + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> expected = {
        "waiter>trace_probe 0x00002000", "trace_probe>waiter 0x00008000", "waiter>trace_probe 0x00002000",
        "trace_probe>waiter 0x00004000", "waiter>trace_probe 0x00002000",
    };
    EXPECT_EQ(SignalArrows(path), expected);
    unlink(path.c_str());
}

} // namespace
