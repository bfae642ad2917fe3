#ifndef HOSTED_FAILING_TRACE_NAME_H
#define HOSTED_FAILING_TRACE_NAME_H
/* The name of the file in QOR_HOSTED_TRACE_DIR that keeps the trace of a
   failing run, from the schedule's setting that replays it: the trace's
   control writes it (trace/trace_control.cpp), and the runs of
   <hosted/schedule.h> name it in their failures (test_api). */

#include <stdint.h>
#include <string>
#include <string_view>

namespace hosted::detail {

/* "pct-4-2.json" for "pct:4:2": the colons become dashes, a repeat of a
   systematic path ("0*3") an x, and any byte but a letter, a digit, a dot
   or a dash an underscore; a name longer than 200 bytes keeps its first
   180 and a hash of the whole, so that it fits every file system. */
inline std::string FailingTraceName(std::string_view setting)
{
    std::string name;
    for (const char c : setting)
    {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += c == ':' ? '-' : c == '*' ? 'x' : plain ? c : '_';
    }
    if (name.size() > 200)
    {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : setting)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        static const char digits[] = "0123456789abcdef";
        name.resize(180);
        name += '-';
        for (int shift = 60; shift >= 0; shift -= 4)
            name += digits[(hash >> shift) & 0xf];
    }
    return name + ".json";
}

} // namespace hosted::detail

#endif
