#ifndef HOSTED_TRACE_VOCABULARY_H
#define HOSTED_TRACE_VOCABULARY_H
/* The trace's vocabulary: every name that the trace file carries and its
   readers look for, written once. The writer (trace_file.cpp) takes each
   name from these tables; the readers (qor-trace, its page, the tests'
   checker) get them generated at build time from the same tables
   (hosted/tools/qor_trace/trace_vocabulary.cpp writes them as JSON, which
   the build puts into each reader), and address each by its role, the
   spelling of its enumerator here ("Waiting"), never by its text.

   The Trace Event Format's own keys and values (ph, ts, dur, tid, cat,
   args, thread_name, ...) are that format's, not ours, and are not here;
   the break codes' names and signals are base/break_codes.h's table.

   Each table lists its enum's values in order, one row each, which
   TraceWordsWellFormed checks at compile time. Constants only. */

#include "src/trace/trace_event.h"

#include <stddef.h>

namespace hosted::detail {

/* What a table's row gives one value of its enum: the role the readers
   name it by and the text the file carries. */
template <typename Enum>
struct TraceWord
{
    Enum value;
    const char* role; /* "Waiting": the enumerator's spelling */
    const char* text; /* "waiting" */
};

/* A state's span ("name" of a span of category State). */
inline constexpr TraceWord<TraceState> kTraceStateWords[] = {
    {TraceState::None, "None", "none"},
    {TraceState::Running, "Running", "running"},
    {TraceState::Ready, "Ready", "ready"},
    {TraceState::Waiting, "Waiting", "waiting"},
};

/* An arrow's category; also its name when it has no call. */
inline constexpr TraceWord<TraceFlow> kTraceFlowWords[] = {
    {TraceFlow::Message, "Message", "message"},
    {TraceFlow::Reply, "Reply", "reply"},
    {TraceFlow::Signal, "Signal", "signal"},
    {TraceFlow::Start, "Start", "start"},
};

/* The keys of an event's args. */
enum class TraceArg : uint8_t
{
    Call,      /* a wait's call, a fault's call */
    Signals,   /* the signals waited for or sent, "0x00001000" */
    Timer,     /* a wait's timer deadline, program time in seconds */
    Ports,     /* the ports a wait waits on */
    Semaphore, /* the semaphore a wait waits for */
    Holder,    /* ... and the task that holds it */
    Requester, /* the title of the requester a wait waits for */
    Message,   /* "message N": the message an arrow or a freed block carries */
    Key,       /* a break's key, "CTRL-E" */
    Line,      /* a misuse stop's line */
    Report,    /* the deadlock report */
    Signal,    /* a crash's signal, "SIGSEGV" */
    Output,    /* a line of DebugPrintF */
};
constexpr int kTraceArgs = static_cast<int>(TraceArg::Output) + 1;

inline constexpr TraceWord<TraceArg> kTraceArgWords[] = {
    {TraceArg::Call, "Call", "call"},
    {TraceArg::Signals, "Signals", "signals"},
    {TraceArg::Timer, "Timer", "timer"},
    {TraceArg::Ports, "Ports", "ports"},
    {TraceArg::Semaphore, "Semaphore", "semaphore"},
    {TraceArg::Holder, "Holder", "holder"},
    {TraceArg::Requester, "Requester", "requester"},
    {TraceArg::Message, "Message", "message"},
    {TraceArg::Key, "Key", "key"},
    {TraceArg::Line, "Line", "line"},
    {TraceArg::Report, "Report", "report"},
    {TraceArg::Signal, "Signal", "signal"},
    {TraceArg::Output, "Output", "output"},
};

/* An instant's name is its text, followed, when detail is set, by a
   space and its detail ("break CTRL-E"), which its arg detail_arg holds
   as well. */
struct TraceInstantWord
{
    TraceInstant value;
    const char* role;
    const char* text;
    bool detail;
    TraceArg detail_arg; /* when detail */
};

inline constexpr TraceInstantWord kTraceInstantWords[] = {
    {TraceInstant::Break, "Break", "break", true, TraceArg::Key},
    {TraceInstant::Fault, "Fault", "fault", true, TraceArg::Call},
    {TraceInstant::Misuse, "Misuse", "misuse", false, TraceArg::Line},
    {TraceInstant::Deadlock, "Deadlock", "deadlock", false, TraceArg::Report},
    {TraceInstant::Freed, "Freed", "freed", false, TraceArg::Message},
    {TraceInstant::Crash, "Crash", "crash", true, TraceArg::Signal},
    {TraceInstant::Quit, "Quit", "quit", true, TraceArg::Signal},
    {TraceInstant::Debug, "Debug", "debug", true, TraceArg::Output},
};

/* The categories ("cat") of what is not an arrow. */
enum class TraceCategory : uint8_t
{
    State,   /* a span of a state */
    Instant, /* an instant */
};
constexpr int kTraceCategories = static_cast<int>(TraceCategory::Instant) + 1;

inline constexpr TraceWord<TraceCategory> kTraceCategoryWords[] = {
    {TraceCategory::State, "State", "state"},
    {TraceCategory::Instant, "Instant", "event"},
};

/* The fields of the file's header (otherData), in the order written. */
enum class TraceHeader : uint8_t
{
    Program,  /* text: the program's name */
    Schedule, /* text: the schedule's mode */
    Number,   /* number: random's number */
    Time,     /* text: kTraceTimeWords */
    Setting,  /* text: the settings that replay the run's schedule */
    Events,   /* number: the entries of traceEvents */
    Dropped,  /* number: events not kept, as lanes were full */
    Buffer,   /* number: the events a lane keeps */
};
constexpr int kTraceHeaders = static_cast<int>(TraceHeader::Buffer) + 1;

struct TraceHeaderWord
{
    TraceHeader value;
    const char* role;
    const char* text;
    bool numeric; /* a number, else a text */
};

inline constexpr TraceHeaderWord kTraceHeaderWords[] = {
    {TraceHeader::Program, "Program", "program", false}, {TraceHeader::Schedule, "Schedule", "schedule", false},
    {TraceHeader::Number, "Number", "number", true},     {TraceHeader::Time, "Time", "time", false},
    {TraceHeader::Setting, "Setting", "setting", false}, {TraceHeader::Events, "Events", "events", true},
    {TraceHeader::Dropped, "Dropped", "dropped", true},  {TraceHeader::Buffer, "Buffer", "buffer", true},
};

/* The header's time: the clock that program time followed. */
inline constexpr const char* kTraceTimeWords[] = {"real", "virtual"};

/* Each row's value is its index, count rows in all, and every role and
   text is given and differs from the others of its table. */
constexpr bool TraceTextsEqual(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
template <typename Row, size_t N>
constexpr bool TraceWordsWellFormed(const Row (&rows)[N], int count)
{
    if (static_cast<int>(N) != count)
        return false;
    for (size_t i = 0; i < N; ++i)
    {
        if (static_cast<size_t>(rows[i].value) != i || !rows[i].role[0] || !rows[i].text[0])
            return false;
        for (size_t j = 0; j < i; ++j)
            if (TraceTextsEqual(rows[i].role, rows[j].role) || TraceTextsEqual(rows[i].text, rows[j].text))
                return false;
    }
    return true;
}
static_assert(TraceWordsWellFormed(kTraceStateWords, kTraceStates), "one row per TraceState, in order");
static_assert(TraceWordsWellFormed(kTraceFlowWords, kTraceFlows), "one row per TraceFlow, in order");
static_assert(TraceWordsWellFormed(kTraceInstantWords, kTraceInstants), "one row per TraceInstant, in order");
static_assert(TraceWordsWellFormed(kTraceArgWords, kTraceArgs), "one row per TraceArg, in order");
static_assert(TraceWordsWellFormed(kTraceCategoryWords, kTraceCategories), "one row per TraceCategory, in order");
static_assert(TraceWordsWellFormed(kTraceHeaderWords, kTraceHeaders), "one row per TraceHeader, in order");

constexpr const char* TextOf(TraceState state)
{
    return kTraceStateWords[static_cast<int>(state)].text;
}
constexpr const char* TextOf(TraceFlow flow)
{
    return kTraceFlowWords[static_cast<int>(flow)].text;
}
constexpr const char* TextOf(TraceArg arg)
{
    return kTraceArgWords[static_cast<int>(arg)].text;
}
constexpr const char* TextOf(TraceCategory category)
{
    return kTraceCategoryWords[static_cast<int>(category)].text;
}
constexpr const char* TextOf(TraceHeader header)
{
    return kTraceHeaderWords[static_cast<int>(header)].text;
}
constexpr const TraceInstantWord& WordOf(TraceInstant instant)
{
    return kTraceInstantWords[static_cast<int>(instant)];
}

} // namespace hosted::detail

#endif
