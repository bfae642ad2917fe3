#ifndef HOSTED_TRACE_TEXT_H
#define HOSTED_TRACE_TEXT_H
/* The names the trace keeps (of lanes, ports, semaphores, instants) are
   the program's bytes, cut to the room of their field: cut before a
   character that does not fit whole, so that a UTF-8 name stays UTF-8
   (the writer escapes whatever bytes are not: trace_file.cpp). Allocates
   nothing and is async-signal-safe. */

#include <stddef.h>
#include <string.h>

namespace hosted::detail {

/* The length of text's longest start of at most most bytes that does not
   end inside a character: a cut never falls before a continuation byte
   (10xxxxxx) that follows a lead within the three bytes before it. */
inline size_t CutLength(const char* text, size_t most)
{
    size_t length = 0;
    while (length <= most && text[length])
        ++length;
    if (length <= most)
        return length;
    size_t cut = most;
    for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back)
        --cut;
    /* Only a lead byte (11xxxxxx) starts the character that did not fit;
       anything else was no character, and is cut where the room ends. */
    return (static_cast<unsigned char>(text[cut]) & 0xc0) == 0xc0 ? cut : most;
}

/* Copies text (NULL: "") into out, size bytes with its NUL, cut as
   CutLength says. */
inline void CopyCut(char* out, size_t size, const char* text)
{
    const size_t length = text ? CutLength(text, size - 1) : 0;
    if (length)
        memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace hosted::detail

#endif
