#ifndef HOSTED_SETTING_TEXT_H
#define HOSTED_SETTING_TEXT_H
/* Reading the stand-in's settings (QOR_HOSTED_FAULTS, QOR_HOSTED_KEYS,
   ...): the pieces their parsers share. A malformed one is refused with
   malformed_setting.h. For start-up, before the program runs. */

#include <stdint.h>
#include <string_view>
#include <vector>

namespace hosted::detail {

/* text without the spaces at its ends. */
std::string_view Trimmed(std::string_view text);

/* Decimal digits only, at most 4294967295; false for anything else
   (nothing, a sign, spaces, other characters, a larger number). */
bool ParseCount(std::string_view digits, unsigned* count);

/* A 64-bit number, decimal or 0x-hexadecimal; false for anything else
   (nothing, a sign, spaces, other characters, a larger number). */
bool ParseNumber(std::string_view text, uint64_t* number);

/* text split at each separator: "a::b" gives "a", "", "b"; "" gives one
   empty field. */
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

} // namespace hosted::detail

#endif
