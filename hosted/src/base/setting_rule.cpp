// The one rule of the settings: words in any case, the yes/no words, and
// an empty value as unset.
#include "src/base/setting_rule.h"
#include "src/base/malformed_setting.h"

#include <stdlib.h>

namespace hosted::detail {

namespace {

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The yes/no words, in pairs of a yes and its no.
constexpr const char* cYesWords[] = {"1", "on", "true", "yes"};
constexpr const char* cNoWords[] = {"0", "off", "false", "no"};

} // namespace

const char kYesWords[] = "1, on, true or yes";
const char kNoWords[] = "0, off, false or no";
const char kYesNoAccepted[] = "1, on, true or yes, or 0, off, false or no, in any case";

bool SameWord(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool StartsWithWord(std::string_view text, std::string_view word)
{
    return text.size() >= word.size() && SameWord(text.substr(0, word.size()), word);
}

const char* SettingValue(SettingName setting)
{
    const char* value = getenv(NameOf(setting));
    return value && *value ? value : nullptr;
}

int YesNo(std::string_view text)
{
    for (const char* word : cYesWords)
        if (SameWord(text, word))
            return 1;
    for (const char* word : cNoWords)
        if (SameWord(text, word))
            return 0;
    return -1;
}

bool ReadYesNoSetting(SettingName setting)
{
    const char* value = SettingValue(setting);
    if (!value)
        return false;
    const int yes = YesNo(value);
    if (yes < 0)
        MalformedSetting(NameOf(setting), value, "neither yes nor no", kYesNoAccepted);
    return yes == 1;
}

} // namespace hosted::detail
