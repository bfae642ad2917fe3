// The pieces of the stand-in's setting parsers.
#include "src/base/setting_text.h"

#include <stdint.h>

namespace hosted::detail {

std::string_view Trimmed(std::string_view text)
{
    // Only spaces are dropped; a tab or newline stays and is left to the caller.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Takes plain decimal digits, with no sign or space; *count is written only on success.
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
        // Testing after every digit keeps n below 2^32, so the next n * 10 + 9 cannot overflow 64
        // bits. 4294967295 passes, 4294967296 is refused.
        if (n > 0xFFFFFFFFu)
            return false;
    }
    *count = static_cast<unsigned>(n);
    return true;
}

bool ParseNumber(std::string_view text, uint64_t* number)
{
    int base = 10;
    // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    uint64_t n = 0;
    for (const char c : text)
    {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        if (digit >= static_cast<unsigned>(base))
            return false;
        // Each builtin returns true when the result does not fit: 18446744073709551615 passes,
        // while a last digit of 6 fails in the addition.
        if (__builtin_mul_overflow(n, static_cast<uint64_t>(base), &n) || __builtin_add_overflow(n, digit, &n))
            return false;
    }
    *number = n;
    return true;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> fields;
    for (;;)
    {
        const size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        text.remove_prefix(at + 1);
    }
}

} // namespace hosted::detail
