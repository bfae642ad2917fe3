#ifndef HOSTED_MALFORMED_SETTING_H
#define HOSTED_MALFORMED_SETTING_H
/* How the stand-in refuses a malformed setting of its environment
   (QOR_HOSTED_FAULTS, QOR_HOSTED_SCHEDULE, QOR_HOSTED_TIME, ...): one line
   on standard error that names the setting, shows its value, says what is
   wrong and what is accepted, and exit status 2, as a command does for a
   wrong argument. For start-up, before anything is held. */

#include <string>
#include <string_view>

namespace hosted::detail {

/* text as it can be shown in a line of its own: control characters
   escaped, at most 120 bytes of it. */
std::string ShownSetting(std::string_view text);

/* Writes "hosted: NAME="VALUE": WHAT; accepted: ACCEPTED" and ends the
   program with status 2. */
[[noreturn]] void MalformedSetting(const char* name, const char* value, const std::string& what,
                                   const std::string& accepted);

} // namespace hosted::detail

#endif
