// The documented settings are the table's (src/base/setting_names.h):
// docs/settings.md has one section "## NAME" for each setting of
// kSettingTable and a link to it in the list before the first section,
// and names no QOR_HOSTED_ variable that the table lacks. A setting added
// to one and not to the other fails here.
#include "slurp.h"
#include "src/base/setting_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using hosted::detail::kSettingTable;
using hosted::detail::SettingEntry;

const std::string cDocument = std::string(QOR_SOURCE_DIR) + "/docs/settings.md";

std::set<std::string> TableNames()
{
    std::set<std::string> names;
    for (const SettingEntry& entry : kSettingTable)
        names.insert(entry.name);
    return names;
}

// What the document says of the settings: how often each has a section,
// which the list before the first section links to, and every name of the
// form QOR_HOSTED_WORD anywhere in it.
struct Documented
{
    std::map<std::string, int> sections;
    std::set<std::string> listed;
    std::set<std::string> named;
};

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every name QOR_HOSTED_WORD in line, each with where it ends (without
// the underscores that may follow it).
std::vector<std::pair<std::string, size_t>> NamesIn(const std::string& line)
{
    std::vector<std::pair<std::string, size_t>> names;
    const std::string prefix = "QOR_HOSTED_";
    for (size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1))
    {
        size_t end = at + prefix.size();
        while (end < line.size() && IsNameCharacter(line[end]))
            ++end;
        size_t last = end;
        while (last > at + prefix.size() && line[last - 1] == '_')
            --last;
        if (last > at + prefix.size())
            names.emplace_back(line.substr(at, last - at), end);
        at = end - 1;
    }
    return names;
}

Documented Read(const std::string& text)
{
    Documented found;
    std::istringstream lines(text);
    bool before_sections = true;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("## ", 0) == 0)
        {
            before_sections = false;
            const std::vector<std::pair<std::string, size_t>> heading = NamesIn(line);
            if (heading.size() == 1 && heading[0].first == line.substr(3))
                ++found.sections[line.substr(3)];
        }
        for (const auto& [name, end] : NamesIn(line))
        {
            found.named.insert(name);
            // A link of the list: [`NAME`](#anchor), its anchor the name in lower case.
            const std::string open = "[`" + name + "`](#";
            if (!before_sections || end < open.size() - 3 || line.compare(end - name.size() - 2, open.size(), open) != 0)
                continue;
            const size_t anchor_at = end - name.size() - 2 + open.size();
            const size_t close = line.find(')', anchor_at);
            const std::string anchor = line.substr(anchor_at, close == std::string::npos ? 0 : close - anchor_at);
            std::string expected = name;
            for (char& c : expected)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (anchor == expected)
                found.listed.insert(name);
            else
                ADD_FAILURE() << cDocument << ": the link of " << name << " leads to #" << anchor;
        }
    }
    return found;
}

} // namespace

TEST(Settings, TheDocumentHasASectionAndALinkForEachSettingOfTheTableAndNamesNoOther)
{
    ASSERT_TRUE(std::filesystem::exists(cDocument)) << cDocument;
    const Documented documented = Read(support::Slurp(cDocument));
    const std::set<std::string> table = TableNames();
    std::set<std::string> sections;
    for (const auto& [setting, count] : documented.sections)
    {
        EXPECT_EQ(count, 1) << cDocument << ": " << count << " sections ## " << setting;
        sections.insert(setting);
    }
    EXPECT_EQ(sections, table) << cDocument << ": the sections ## QOR_HOSTED_...";
    EXPECT_EQ(documented.listed, table) << cDocument << ": the list of links before the first section";
    EXPECT_EQ(documented.named, table) << cDocument << ": the names QOR_HOSTED_... in the text";
}
