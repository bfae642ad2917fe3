// The documented switch points are the table's: the bullets between the
// lines <!-- switch-points --> and <!-- /switch-points --> of
// docs/settings.md (README.md while there is none), one call name in
// backticks each and what it makes after a colon, name the calls of the
// table, each once, with the table's words of what each makes (those of
// a call that blocks and wakes too). A process's end has no call and no
// bullet.
#include "src/schedule/switch_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

using hosted::detail::kSwitchPointTable;
using hosted::detail::SwitchPlace;
using hosted::detail::SwitchPointEntry;

std::filesystem::path DocumentWithTheList()
{
    const std::filesystem::path root = QOR_SOURCE_DIR;
    const std::filesystem::path settings = root / "docs" / "settings.md";
    return std::filesystem::exists(settings) ? settings : root / "README.md";
}

// The marked list's bullets, "name: what it makes", in the document's
// order; a malformed list fails the test that reads it.
std::multiset<std::string> DocumentedSwitchPoints(const std::filesystem::path& path)
{
    std::ifstream document(path);
    EXPECT_TRUE(document.is_open()) << path;
    std::multiset<std::string> names;
    bool inside = false, opened = false, closed = false;
    std::string line;
    for (int number = 1; std::getline(document, line); ++number)
    {
        if (line == "<!-- switch-points -->")
        {
            EXPECT_FALSE(opened) << path << ":" << number << ": a second list";
            inside = opened = true;
        }
        else if (line == "<!-- /switch-points -->")
        {
            EXPECT_TRUE(inside) << path << ":" << number << ": an end without a start";
            inside = false;
            closed = true;
        }
        else if (inside && !line.empty())
        {
            const size_t open = line.find('`');
            const size_t close = open == std::string::npos ? open : line.find('`', open + 1);
            EXPECT_TRUE(line.rfind("- `", 0) == 0 && close != std::string::npos &&
                        line.find('`', close + 1) == std::string::npos)
                << path << ":" << number << ": not a bullet with one name in backticks: " << line;
            if (close == std::string::npos)
                continue;
            EXPECT_EQ(line.compare(close + 1, 2, ": "), 0) << path << ":" << number << ": no colon after the name";
            names.insert(line.substr(open + 1, close - open - 1) + ": " + line.substr(std::min(close + 3, line.size())));
        }
    }
    EXPECT_TRUE(opened && closed) << path << ": no list between <!-- switch-points --> and <!-- /switch-points -->";
    return names;
}

} // namespace

TEST(SwitchPoints, TheDocumentedListNamesTheCallsOfTheTable)
{
    std::multiset<std::string> calls;
    std::set<std::string> names;
    for (const SwitchPointEntry& entry : kSwitchPointTable)
        if (entry.place != SwitchPlace::ProcessEnd && entry.place != SwitchPlace::Access)
        {
            calls.insert(std::string(entry.name) + ": " + entry.makes);
            EXPECT_TRUE(names.insert(entry.name).second) << "a call named twice: " << entry.name;
        }
    EXPECT_EQ(DocumentedSwitchPoints(DocumentWithTheList()), calls) << DocumentWithTheList();
}
