// printf formatting into a buffer of the caller's or, when the text is
// longer, a block of its own.
#include "src/base/format_text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace hosted::detail {

const char* FormatText(char* buf, size_t size, char** heap, size_t* length, const char* format, va_list args)
{
    *heap = nullptr;
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(buf, size, format, args);
    if (n < 0)
    {
        va_end(again);
        return nullptr;
    }
    *length = static_cast<size_t>(n);
    if (static_cast<size_t>(n) < size)
    {
        va_end(again);
        return buf;
    }
    *heap = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (*heap)
        vsnprintf(*heap, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    return *heap;
}

} // namespace hosted::detail
