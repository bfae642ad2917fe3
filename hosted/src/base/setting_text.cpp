// The pieces of the stand-in's setting parsers.
#include "src/base/setting_text.h"

#include <stdint.h>

namespace hosted::detail {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

bool ParseCount(std::string_view digits, unsigned* count)
{
    if (digits.empty())
        return false;
    uint64_t n = 0;
    for (const char c : digits)
    {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > 0xFFFFFFFFu)
            return false;
    }
    *count = static_cast<unsigned>(n);
    return true;
}

} // namespace hosted::detail
