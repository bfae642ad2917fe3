#ifndef HOSTED_SETTING_RULE_H
#define HOSTED_SETTING_RULE_H
/* The one rule of every setting of the stand-in (setting_names.h):

   - an unset or empty variable is the setting's default;
   - its words (schedules, times, fault kinds, debug destinations, keys)
     are taken in any case;
   - a yes/no setting takes 1, on, true or yes and 0, off, false or no;
   - anything else is refused with one line that names the setting, shows
     the value and says what is accepted, and exit status 2
     (malformed_setting.h), before main.

   The parsers of the settings read them through here. For start-up,
   before the program runs. */

#include "src/base/setting_names.h"

#include <string_view>

namespace hosted::detail {

/* Whether a and b are the same word in any case (ASCII letters only). */
bool SameWord(std::string_view a, std::string_view b);

/* Whether text starts with word in any case. */
bool StartsWithWord(std::string_view text, std::string_view word);

/* The value of setting; null when it is unset or empty. */
const char* SettingValue(SettingName setting);

/* What the yes/no words are: 1 for a yes (1, on, true, yes), 0 for a no
   (0, off, false, no), in any case; -1 for any other text. */
int YesNo(std::string_view text);

/* The yes/no words as a refusal shows them: the yes words, the no words,
   and both. */
extern const char kYesWords[];
extern const char kNoWords[];
extern const char kYesNoAccepted[];

/* The yes/no setting: false when unset or empty; a value that is no
   yes/no word is refused (exit status 2). */
bool ReadYesNoSetting(SettingName setting);

} // namespace hosted::detail

#endif
