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
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

Documented Read(const std::string& text)
{
    static const std::regex name("QOR_HOSTED_[A-Z0-9_]*[A-Z0-9]");
    static const std::regex link("\\[`(QOR_HOSTED_[A-Z0-9_]+)`\\]\\(#([a-z0-9_]+)\\)");
    Documented found;
    std::istringstream lines(text);
    bool before_sections = true;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("## ", 0) == 0)
        {
            before_sections = false;
            if (std::regex_match(line.substr(3), name))
                ++found.sections[line.substr(3)];
        }
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
            found.named.insert(it->str());
        if (before_sections)
            for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it)
            {
                std::string anchor = (*it)[1];
                for (char& c : anchor)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (anchor == (*it)[2])
                    found.listed.insert((*it)[1]);
                else
                    ADD_FAILURE() << cDocument << ": the link of " << (*it)[1] << " leads to #" << (*it)[2];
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
