// trace_vocabulary FILE: writes the trace's vocabulary as JSON to FILE,
// for the readers of a trace that the build makes (qor-trace, its page,
// the tests' checker). Every name comes from the stand-in's tables
// (src/trace/trace_vocabulary.h, the break codes, the schedules' modes),
// keyed by its role, so that a reader names no text of the format:
//
//   {"states": {"Running": "running", ...}, "flows": {...}, "args": {...},
//    "categories": {...}, "instants": {"Break": {"text": "break",
//    "detail": true, "detail_arg": "Key"}, ...}, "headers": {"Program":
//    {"text": "program", "numeric": false}, ...}, "times": ["real", ...],
//    "breaks": [{"name": "CTRL-C", "bit": 4096}, ...],
//    "schedules": {"Host": "host", ...}, "raw_magic": "qor-trace-raw\n"}
//
// Exit status 0, or 1 (with a line on standard error) when FILE cannot
// be written.
#include "src/base/break_codes.h"
#include "src/trace/trace_raw.h"
#include "src/trace/trace_vocabulary.h"

#include <hosted/schedule.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

using namespace hosted::detail;

// The modes' roles, beside their names of <hosted/schedule.h>.
struct ModeRole
{
    hosted::Mode mode;
    const char* role;
};
constexpr ModeRole kModeRoles[] = {
    {hosted::Mode::Host, "Host"},     {hosted::Mode::Platform, "Platform"},
    {hosted::Mode::Random, "Random"}, {hosted::Mode::Systematic, "Systematic"},
    {hosted::Mode::Pct, "Pct"},
};
constexpr bool ModeRolesWellFormed()
{
    if (std::size(kModeRoles) != std::size(hosted::cModeNames))
        return false;
    for (size_t i = 0; i < std::size(kModeRoles); ++i)
        if (static_cast<size_t>(kModeRoles[i].mode) != i)
            return false;
    return true;
}
static_assert(ModeRolesWellFormed(), "one role per mode of cModeNames, in order");

void String(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20)
        {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        }
        else
            out += static_cast<char>(c);
    }
    out += '"';
}

// "name": {"Role": VALUE, ...}, a row's VALUE written by value(out, row).
template <typename Row, size_t N, typename Value>
void Table(std::string& out, const char* name, const Row (&rows)[N], Value value)
{
    String(out, name);
    out += ": {";
    for (size_t i = 0; i < N; ++i)
    {
        out += i ? ", " : "";
        String(out, rows[i].role);
        out += ": ";
        value(out, rows[i]);
    }
    out += "},\n ";
}

// ... of a table whose rows' VALUE is their text.
template <typename Row, size_t N>
void Words(std::string& out, const char* name, const Row (&rows)[N])
{
    Table(out, name, rows, [](std::string& o, const Row& row) { String(o, row.text); });
}

std::string Vocabulary()
{
    std::string out = "{";
    Words(out, "states", kTraceStateWords);
    Words(out, "flows", kTraceFlowWords);
    Words(out, "args", kTraceArgWords);
    Words(out, "categories", kTraceCategoryWords);
    Table(out, "instants", kTraceInstantWords, [](std::string& o, const TraceInstantWord& row) {
        o += "{\"text\": ";
        String(o, row.text);
        o += row.detail ? ", \"detail\": true, \"detail_arg\": " : ", \"detail\": false, \"detail_arg\": ";
        String(o, kTraceArgWords[static_cast<int>(row.detail_arg)].role);
        o += "}";
    });
    Table(out, "headers", kTraceHeaderWords, [](std::string& o, const TraceHeaderWord& row) {
        o += "{\"text\": ";
        String(o, row.text);
        o += row.numeric ? ", \"numeric\": true}" : ", \"numeric\": false}";
    });
    Table(out, "schedules", kModeRoles,
          [](std::string& o, const ModeRole& row) { String(o, hosted::cModeNames[static_cast<int>(row.mode)]); });
    out += "\"times\": [";
    for (const char* time : kTraceTimeWords)
    {
        out += time == kTraceTimeWords[0] ? "" : ", ";
        String(out, time);
    }
    out += "],\n \"breaks\": [";
    for (const BreakCode& row : kBreakCodeTable)
    {
        out += row.code ? ", " : "";
        out += "{\"name\": ";
        String(out, row.name);
        out += ", \"bit\": " + std::to_string(row.signal) + "}";
    }
    out += "],\n \"raw_magic\": ";
    String(out, kTraceRawMagic);
    out += "}\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: trace_vocabulary FILE\n");
        return 1;
    }
    const std::string text = Vocabulary();
    FILE* f = fopen(argv[1], "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
    {
        fprintf(stderr, "trace_vocabulary: cannot write %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
