// The stops of the stand-in and hosted/README.md's list of them are one:
// the README's table says, row for row, what the code's table says (the
// line, why the stand-in stops, what the platform would do), every row is
// a stop that some call makes, and no area of the stand-in stops a program
// on misuse but through that table.
#include "src/exec/misuse_stops.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hosted::detail::kMisuses;
using hosted::detail::kMisuseTable;

const fs::path kSource = QOR_SOURCE_DIR;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cells of a Markdown table's row, trimmed ("| a | `b` |": a, `b`).
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    size_t at = line.find('|') + 1;
    for (size_t bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
    {
        size_t from = line.find_first_not_of(' ', at);
        cells.push_back(line.substr(from, bar - from));
    }
    return cells;
}

// The rows of the README's table of stops, in its order.
std::vector<std::vector<std::string>> ReadmeRows()
{
    std::istringstream readme(ReadFile(kSource / "hosted/README.md"));
    std::vector<std::vector<std::string>> rows;
    bool in_table = false;
    for (std::string line; std::getline(readme, line);)
    {
        if (line.rfind("| Stop | Calls | The line says |", 0) == 0)
            in_table = true;
        else if (in_table && line.rfind("| ---", 0) == 0)
            continue;
        else if (in_table && line.rfind("| ", 0) == 0)
            rows.push_back(Cells(line));
        else if (in_table)
            break;
    }
    return rows;
}

TEST(MisuseStops, TheReadmeListsEveryStopAsTheCodesTableSaysIt)
{
    const std::vector<std::vector<std::string>> rows = ReadmeRows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kMisuses)) << "hosted/README.md's table of stops has other rows";
    for (int k = 0; k < kMisuses; ++k)
    {
        const auto& entry = kMisuseTable[k];
        const std::vector<std::string> expected = {entry.name, entry.calls, std::string("`") + entry.says + "`",
                                                   entry.why, entry.platform};
        EXPECT_EQ(rows[static_cast<size_t>(k)], expected) << "row " << k + 1 << " (" << entry.name << ")";
    }
}

// The source files of the stand-in, each with its text.
std::vector<std::pair<fs::path, std::string>> StandInSources()
{
    std::vector<std::pair<fs::path, std::string>> sources;
    for (const auto& file : fs::recursive_directory_iterator(kSource / "hosted/src"))
        if (file.path().extension() == ".cpp" || file.path().extension() == ".h")
            sources.emplace_back(file.path(), ReadFile(file.path()));
    return sources;
}

// The stand-in's own interface, whose stops are not misuse of the
// platform's calls.
const std::set<std::string> kOwnInterface = {"RegisterDevice", "UnregisterDevice", "RegisterEventSource",
                                             "hosted::RunUnder", "QOR_HOSTED_SCHEDULE=systematic"};

// Each Fatal(, FatalF( or FatalV( in text (not FatalHost), with its first
// argument, as written, up to its comma.
std::vector<std::pair<std::string, std::string>> Stops(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> stops;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find("Fatal"); at != std::string::npos; at = text.find("Fatal", at + 1))
    {
        size_t open = at + 5;
        if (open < text.size() && (text[open] == 'F' || text[open] == 'V'))
            ++open;
        if ((at > 0 && word(text[at - 1])) || open >= text.size() || text[open] != '(')
            continue;
        const size_t comma = text.find(',', open);
        if (comma == std::string::npos)
            continue;
        std::string first = text.substr(open + 1, comma - open - 1);
        first.erase(0, first.find_first_not_of(" \n"));
        stops.emplace_back(text.substr(at, open + 1 - at), first);
    }
    return stops;
}

TEST(MisuseStops, NoAreaStopsOnMisuseButThroughTheTable)
{
    int own = 0;
    for (const auto& [path, text] : StandInSources())
    {
        const std::string name = path.lexically_relative(kSource).string();
        if (name == "hosted/src/base/fatal.h" || name == "hosted/src/base/fatal.cpp" ||
            name == "hosted/src/exec/misuse_stops.cpp")
            continue;
        for (const auto& [stop, first] : Stops(text))
        {
            const bool literal = first.size() >= 2 && first.front() == '"' && first.back() == '"';
            const std::string call = literal ? first.substr(1, first.size() - 2) : first;
            EXPECT_TRUE(literal && kOwnInterface.count(call))
                << name << " stops with " << stop << first << ", ...): a misuse stop goes through StopOnMisuse";
            ++own;
        }
    }
    EXPECT_GT(own, 0) << "the scan found none of the stand-in's own stops: it reads nothing";
}

TEST(MisuseStops, EveryRowIsAStopThatSomeCallMakes)
{
    std::string all;
    for (const auto& [path, text] : StandInSources())
        all += text;
    for (const auto& entry : kMisuseTable)
        EXPECT_NE(all.find(std::string("StopOnMisuse<Misuse::") + entry.name + ">"), std::string::npos)
            << entry.name << " is in the table, but no call stops so";
}

} // namespace
