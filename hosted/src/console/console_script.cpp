// QOR_HOSTED_KEYS: entries MS:KEY, separated by whitespace.
#include "src/console/console_script.h"
#include "src/base/break_codes.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"
#include "src/schedule/program_time.h"

#include <string>
#include <string_view>

namespace hosted::detail {

namespace {

// Turns the text of the keys setting into a list of timed break codes. ReadKeyScript cuts off one
// whitespace-separated entry at a time, checks its milliseconds, key and order, and appends it.
// The first bad entry goes to Malformed, which does not return, so a caller that gets a result has
// a script that passed every check.
constexpr const char* kSetting = NameOf(SettingName::Keys);
// Built when asked: the script is read before the static objects of this
// file are made.
std::string Accepted()
{
    return std::string(
               "MS:KEY entries separated by spaces, tabs or newlines, MS the milliseconds from the program's start "
               "(0 to 4294967295, never fewer than the entry before), KEY one of ") +
           cBreakNamesAccepted + " for CTRL-C to CTRL-F, e.g. \"1500:e 4000:f 9000:c\"";
}

constexpr std::string_view kWhitespace = " \t\n\r\v\f";

[[noreturn]] void Malformed(const char* setting, const std::string& what)
{
    MalformedSetting(kSetting, setting, what, Accepted());
}

// What stands after a key that starts key but does not end it, when that
// is a separator other than whitespace (as the comma of "1500:e,4000:f");
// 0 when key does not read so.
char WrongSeparator(std::string_view key)
{
    // With "ctrl-e,4000:f", trying the short length first would match the name c, see the letter t
    // after it and give up with 0, so the comma would go unreported.
    for (const size_t length : {sizeof "ctrl-e" - 1, sizeof "e" - 1}) // the longer name first
        if (key.size() > length && BreakCodeOfName(key.substr(0, length)) >= 0)
        {
            const char after = key[length];
            // A letter, digit or hyphen after the name means a longer, misspelt word: "ex" gives
            // 0, while "e,4000:f" gives the comma.
            const bool word = (after >= '0' && after <= '9') || ((after | 0x20) >= 'a' && (after | 0x20) <= 'z');
            return word || after == '-' ? 0 : after;
        }
    return 0;
}

} // namespace

bool ReadKeyScript(std::vector<ScriptedKey>& keys)
{
    const char* setting = SettingValue(SettingName::Keys);
    if (!setting)
        return false;
    std::string_view rest = setting;
    unsigned last_ms = 0;
    for (;;)
    {
        const size_t start = rest.find_first_not_of(kWhitespace);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const size_t end = rest.find_first_of(kWhitespace);
        const std::string_view entry = rest.substr(0, end);
        // The last entry may have no whitespace after it; substr with npos as its start would
        // throw, so rest becomes empty and the next pass ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        const std::string shown = "\"" + ShownSetting(entry) + "\"";
        const size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            Malformed(setting, shown + " is no MS:KEY");
        unsigned ms = 0;
        if (!ParseCount(entry.substr(0, colon), &ms))
            Malformed(setting, shown + " has no milliseconds from 0 to 4294967295 before its colon");
        const std::string_view key = entry.substr(colon + 1);
        const int code = BreakCodeOfName(key);
        if (code < 0)
        {
            if (const char separator = WrongSeparator(key))
                Malformed(setting, shown + " separates its entries by \"" + ShownSetting({&separator, 1}) +
                                       "\": entries are separated by whitespace");
            Malformed(setting, shown + " has no key c, d, e or f after its colon (or ctrl-c ... ctrl-f, in any case)");
        }
        // Equal times pass, so two keys may share a millisecond; last_ms starts at 0, so the first
        // entry cannot fail here.
        if (ms < last_ms)
            Malformed(setting, shown + " comes earlier than the entry before it");
        last_ms = ms;
        // Widened to 64 bits before the multiplication: 1500 ms becomes 1500000000 ns, but 5000 ms
        // would already overflow 32 bits.
        keys.push_back({ProgramStartNs() + int64_t{ms} * 1000000, static_cast<unsigned>(code)});
    }
    return true;
}

} // namespace hosted::detail
