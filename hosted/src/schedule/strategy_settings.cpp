// The forms of QOR_HOSTED_SCHEDULE that name a strategy of strategy.h:
//
//   systematic | systematic:K | systematic:K:PATH | systematic:dK:PATH
//   pct:N:D | pct:N:D:S
//
// K, the most preemptions (2 when not given), or with a d before it the
// most delays, with a c the most choices other than the default; PATH, the choices in turn,
// dot-separated indices, each optionally I*R for R times I ("0*12.1.0*3.2"),
// empty for the default schedule. N, a 64-bit number (decimal or
// 0x-hexadecimal); D, the depth, 1 or more; S, the steps (1000 when not
// given), 1 or more.
#include "src/schedule/strategy.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"

#include <iterator>
#include <string>
#include <vector>

namespace hosted::detail {

namespace {

constexpr uint32_t kDefaultBound = 2;
constexpr uint64_t kDefaultSteps = 1000;
// A path longer than this is no schedule of a test.
constexpr uint64_t kMostChoices = 1u << 24;

const char kAccepted[] = "systematic, systematic:K or systematic:K:PATH (K preemptions, dK delays or cK choices; PATH: "
                         "dot-separated indices, I*R for R of I), or pct:N:D or pct:N:D:S (N a 64-bit number, D "
                         "and S 1 or more)";

Strategy* g_strategy = nullptr;

// text split at its colons.
std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;)
    {
        const size_t colon = text.find(':');
        fields.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return fields;
        text.remove_prefix(colon + 1);
    }
}

bool ParsePath(std::string_view text, std::vector<uint32_t>* path)
{
    while (!text.empty())
    {
        const size_t dot = text.find('.');
        std::string_view item = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (dot != std::string_view::npos && text.empty())
            return false; // a dot at the end
        unsigned index = 0, repeats = 1;
        const size_t star = item.find('*');
        if (!ParseCount(item.substr(0, star), &index))
            return false;
        if (star != std::string_view::npos && (!ParseCount(item.substr(star + 1), &repeats) || repeats == 0))
            return false;
        if (path->size() + repeats > kMostChoices)
            return false;
        path->insert(path->end(), repeats, index);
    }
    return true;
}

} // namespace

Strategy* ConfiguredStrategy()
{
    return g_strategy;
}

bool ReadStrategySetting(std::string_view text, hosted::Setting* setting)
{
    const char* const name = NameOf(SettingName::Schedule);
    const std::string value(text);
    const std::vector<std::string_view> fields = Fields(text);
    if (SameWord(fields[0], hosted::cModeNames[static_cast<int>(hosted::Mode::Systematic)]))
    {
        unsigned bound = kDefaultBound;
        std::string_view count = fields.size() > 1 ? fields[1] : std::string_view();
        // A bounding's mark before K (none for preemptions).
        hosted::Bounding bounding = hosted::Bounding::Preemptions;
        for (int b = 0; b < static_cast<int>(std::size(hosted::cBoundingNames)); ++b)
        {
            const std::string_view mark = hosted::cBoundingNames[b].mark;
            if (!mark.empty() && count.substr(0, mark.size()) == mark)
            {
                bounding = static_cast<hosted::Bounding>(b);
                count.remove_prefix(mark.size());
                break;
            }
        }
        if (fields.size() > 3 || (fields.size() > 1 && !ParseCount(count, &bound)))
            MalformedSetting(name, value.c_str(), "K is no count", kAccepted);
        if (fields.size() == 3 && !ParsePath(fields[2], &setting->path))
            MalformedSetting(name, value.c_str(), "PATH is no list of indices", kAccepted);
        setting->mode = hosted::Mode::Systematic;
        setting->bound = bound;
        setting->bounding = bounding;
        g_strategy = MakeSystematic(bound, setting->bounding, setting->path);
        return true;
    }
    if (SameWord(fields[0], hosted::cModeNames[static_cast<int>(hosted::Mode::Pct)]))
    {
        unsigned depth = 0;
        uint64_t steps = kDefaultSteps;
        if (fields.size() < 3 || fields.size() > 4 || !ParseNumber(fields[1], &setting->number))
            MalformedSetting(name, value.c_str(), "N is missing or no 64-bit number", kAccepted);
        if (!ParseCount(fields[2], &depth) || depth == 0)
            MalformedSetting(name, value.c_str(), "D is no count of 1 or more", kAccepted);
        if (fields.size() == 4 && (!ParseNumber(fields[3], &steps) || steps == 0))
            MalformedSetting(name, value.c_str(), "S is no number of 1 or more", kAccepted);
        setting->mode = hosted::Mode::Pct;
        setting->depth = depth;
        setting->steps = fields.size() == 4 ? steps : 0;
        g_strategy = MakePct(setting->number, depth, steps);
        return true;
    }
    return false;
}

} // namespace hosted::detail
