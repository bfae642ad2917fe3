// The one rule of every setting, seen from outside: for each setting a
// few values that are accepted, with their effect, and a few that are
// refused, before main, with one line that names the setting, shows the
// value and says what is accepted, and exit status 2. The child programs
// are probe (its mode "settings") and console_key_times.
#include "run_child.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row is one run of a child program with one variable set. The expected status picks the
// checks: 2 has the refusal line examined in detail, anything else demands that no refusal
// appears. Both kinds must contain the shown text.
TEST(Settings, EachSettingTakesItsWordsInAnyCaseAndRefusesAnythingElseWithOneLineAndStatus2)
{
    struct Row
    {
        int line;
        const char* setting; /* the variable ... */
        const char* value;   /* ... and its value */
        // An accepted value gives 0 or 1; the rows with 1 are those where strict is on and
        // something is still held at exit.
        int status;          /* 2: refused */
        const char* shown;   /* in the output (accepted) or in the refusal's line */
        const char* hidden;  /* accepted: nowhere in the output */
        // The defaults of these last two members let a row end after hidden.
        const char* program = "probe";
        const char* also = ""; /* other settings of the run, shell words */
    };
    // Rows have to use this variable and not repeat the literal, because the loop recognises the
    // program by comparing pointers, not text.
    const char* keys = "console_key_times";
    const char* virtual_time = "QOR_HOSTED_TIME=virtual";
    // clang-format off
    const Row rows[] = {
        {__LINE__, "QOR_HOSTED_DEBUG", "TRUE", 0, "probe's debug line", ""},
        {__LINE__, "QOR_HOSTED_DEBUG", "No", 0, "port made", "probe's debug line"},
        {__LINE__, "QOR_HOSTED_DEBUG", "StdErr", 0, "probe's debug line", ""},
        {__LINE__, "QOR_HOSTED_DEBUG", "2", 2, "neither a word nor a file's path (a path has a \"/\": ./2 for a file here)", ""},
        {__LINE__, "QOR_HOSTED_DEBUG", "yes please", 2, "./yes please for a file here", ""},
        {__LINE__, "QOR_HOSTED_STRICT", "true", 1, "still held at exit", ""},
        {__LINE__, "QOR_HOSTED_STRICT", "YES", 1, "still held at exit", ""},
        {__LINE__, "QOR_HOSTED_STRICT", "Off", 0, "still held at exit", ""},
        {__LINE__, "QOR_HOSTED_STRICT", "", 0, "still held at exit", ""},
        {__LINE__, "QOR_HOSTED_STRICT", "2", 2, "neither yes nor no; accepted: 1, on, true or yes, or 0, off, false or no", ""},
        {__LINE__, "QOR_HOSTED_STRICT", " 1", 2, "neither yes nor no", ""},
        {__LINE__, "QOR_HOSTED_FAULTS", "portalloc", 0, "port failed", "never reached"},
        {__LINE__, "QOR_HOSTED_FAULTS", "PORTALLOC", 0, "hosted: QOR_HOSTED_FAULTS: PortAlloc:0 fired\n", "hosted: fault"},
        {__LINE__, "QOR_HOSTED_FAULTS", "PortAlloc", 0, "hosted: fault PortAlloc:0 fired: call 1 of PortAlloc failed\n", "", "probe", "QOR_HOSTED_DEBUG=on"},
        {__LINE__, "QOR_HOSTED_FAULTS", "PortAlloc:5,Format", 0, "hosted: QOR_HOSTED_FAULTS: PortAlloc:5 was never reached: the run made 1 call of PortAlloc", "port failed"},
        {__LINE__, "QOR_HOSTED_FAULTS", "PortAlloc;Format", 2, "unknown fault kind \"PortAlloc;Format\"", ""},
        {__LINE__, "QOR_HOSTED_SCHEDULE", "Platform", 0, "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=real", ""},
        {__LINE__, "QOR_HOSTED_SCHEDULE", "RANDOM:0X1f", 0, "QOR_HOSTED_SCHEDULE=random:31 ", ""},
        {__LINE__, "QOR_HOSTED_SCHEDULE", "", 0, "QOR_HOSTED_SCHEDULE=host ", ""},
        {__LINE__, "QOR_HOSTED_SCHEDULE", "rand", 2, "unknown schedule", ""},
        {__LINE__, "QOR_HOSTED_SCHEDULE", "random:-1", 2, "N is no 64-bit number", ""},
        {__LINE__, "QOR_HOSTED_TIME", "VIRTUAL", 0, "QOR_HOSTED_SCHEDULE=platform QOR_HOSTED_TIME=virtual", ""},
        {__LINE__, "QOR_HOSTED_TIME", "later", 2, "unknown time; accepted: real or virtual", ""},
        {__LINE__, "QOR_HOSTED_KEYS", "100:E\t200:ctrl-d\n 300:CTRL-C", 0, "CTRL-E at 100\nCTRL-D at 200\nCTRL-C at 300\n", "", keys, virtual_time},
        {__LINE__, "QOR_HOSTED_KEYS", "100:e,200:c", 2, "\"100:e,200:c\" separates its entries by \",\": entries are separated by whitespace", "", keys, virtual_time},
        {__LINE__, "QOR_HOSTED_KEYS", "100:Ctrl-E;200:c", 2, "separates its entries by \";\"", "", keys, virtual_time},
        {__LINE__, "QOR_HOSTED_KEYS", "100:ctrl-g", 2, "\"100:ctrl-g\" has no key", "", keys, virtual_time},
        {__LINE__, "QOR_HOSTED_SCENARIO", "RUN", 0, "scenario child yes", ""},
        {__LINE__, "QOR_HOSTED_SCENARIO", "", 0, "scenario child no", ""},
        {__LINE__, "QOR_HOSTED_SCENARIO", "foo", 2, "no scenario run; accepted: run ", ""},
        {__LINE__, "QOR_HOSTED_SCENARIO", "run:abc", 2, "no scenario run", ""},
    };
    // clang-format on
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        // The -u comes first, so an inherited scenario setting is dropped while a row for that
        // variable still sets its own. row.also stays unquoted to be split into shell words; the
        // setting is in single quotes, so blanks, newlines and ";" reach the child unchanged, as
        // in 'QOR_HOSTED_STRICT= 1'. A value with a single quote in it would end the quoting
        // early.
        const std::string env =
            std::string("-u QOR_HOSTED_SCENARIO ") + row.also + " '" + row.setting + "=" + row.value + "'";
        const child::Outcome run = child::RunProgram(row.program, row.program == keys ? "" : "settings", env);
        // The streams are joined because a row does not say on which of the two its text is
        // expected.
        const std::string said = run.out + run.err;
        EXPECT_EQ(run.status, row.status) << said;
        // The prefix ends with the opening quote of the value, so a report such as "hosted:
        // QOR_HOSTED_FAULTS: PortAlloc:0 fired" in an accepted run is not mistaken for a refusal.
        const std::string refusal = std::string("hosted: ") + row.setting + "=\"";
        if (row.status == 2)
        {
            EXPECT_EQ(run.out, "") << "main ran";
            // With position 0, rfind can match only at the very start, so this is a prefix test:
            // the value "2" for strict must begin the line as hosted: QOR_HOSTED_STRICT="2": and a
            // space.
            EXPECT_EQ(run.err.rfind(refusal + row.value + "\": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find("; accepted: "), std::string::npos) << run.err;
            // The first newline must also be the last character. For an empty text both sides
            // would be npos and agree; the prefix check above is what catches that case.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        }
        else
            EXPECT_EQ(said.find(refusal), std::string::npos) << said;
        EXPECT_NE(said.find(row.shown), std::string::npos) << said;
        // An empty hidden has to be skipped: find("") returns 0, never npos, so the check would
        // fail on every such row.
        if (*row.hidden)
        {
            EXPECT_EQ(said.find(row.hidden), std::string::npos) << said;
        }
    }
}

} // namespace
