// QOR_HOSTED_KEYS: entries MS:KEY, separated by spaces.
#include "src/console/console_script.h"
#include "src/base/break_codes.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/schedule/program_time.h"

#include <stdlib.h>
#include <string>
#include <string_view>

namespace hosted::detail {

namespace {

constexpr const char* kSetting = NameOf(SettingName::Keys);
constexpr const char* kAccepted =
    "MS:KEY entries separated by spaces, MS the milliseconds from the program's start (0 to 4294967295, "
    "never fewer than the entry before), KEY one of c, d, e, f for CTRL-C to CTRL-F, "
    "e.g. \"1500:e 4000:f 9000:c\"";

[[noreturn]] void Malformed(const char* setting, const std::string& what)
{
    MalformedSetting(kSetting, setting, what, kAccepted);
}

// The code of key (c to f, either case), or -1.
int KeyCode(std::string_view key)
{
    return key.size() == 1 ? BreakCodeOfLetter(key[0]) : -1;
}

} // namespace

bool ReadKeyScript(std::vector<ScriptedKey>& keys)
{
    const char* setting = getenv(kSetting);
    if (!setting)
        return false;
    std::string_view rest = setting;
    unsigned last_ms = 0;
    while (!(rest = Trimmed(rest)).empty())
    {
        const size_t space = rest.find(' ');
        const std::string_view entry = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            Malformed(setting, "\"" + ShownSetting(entry) + "\" is no MS:KEY");
        unsigned ms = 0;
        if (!ParseCount(entry.substr(0, colon), &ms))
            Malformed(setting,
                      "\"" + ShownSetting(entry) + "\" has no milliseconds from 0 to 4294967295 before its colon");
        const int code = KeyCode(entry.substr(colon + 1));
        if (code < 0)
            Malformed(setting, "\"" + ShownSetting(entry) + "\" has no key c, d, e or f after its colon");
        if (ms < last_ms)
            Malformed(setting, "\"" + ShownSetting(entry) + "\" comes earlier than the entry before it");
        last_ms = ms;
        keys.push_back({ProgramStartNs() + int64_t{ms} * 1000000, static_cast<unsigned>(code)});
    }
    return true;
}

} // namespace hosted::detail
