#ifndef HOSTED_CHOICE_RECORD_H
#define HOSTED_CHOICE_RECORD_H
/* The record that a scenario's child writes to its parent, a line at a
   time, on the record pipe (test_api's scenario runs): its one
   definition, for the writers (the child's scenario run, the systematic
   policy) and the reader (the parent). The lines, in the order of the run:

     ran                            the body has started
     c ALTERNATIVES CHOSEN SWITCH TASK...
                                    a choice point of systematic: how many
                                    alternatives, the one taken, 1 at a
                                    switch point (0 at a hand-over), and
                                    each alternative's task (stable_id)
     s TASK TOUCHED SWITCH          a step of systematic ended (policy.h),
                                    1 at a switch point (0: a block, an
                                    end, an event)
     m NAME                         memory of that stable name is now
                                    touched by a second task (policy.h)
     done PASSED SWITCHES HASH CLOCK STEPS
                                    the body returned (PASSED 1 or 0) and
                                    what the scheduler had counted then
     t HASH                         systematic, at the program's end: a
                                    hash of which task ran each step

   Numbers in decimal. A line the reader does not know (a record cut
   short, a later kind) is Kind::Other. The fixed lines are made without
   allocating, so that the scheduler may write them under its lock. */

#include <hosted/schedule.h>

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <string_view>

namespace hosted::detail {

inline constexpr std::string_view kRecordStartedLine = "ran\n";

/* What the scheduler had counted when the body returned. */
struct BodyEnd
{
    bool passed = false;
    uint64_t switches = 0;
    uint64_t trace_hash = 0;
    uint64_t clock_ns = 0;
    uint64_t steps = 0;
};

/* A line of fixed parts, '\n' included. */
struct RecordLineText
{
    char text[128];
    size_t size = 0;
};

RecordLineText StepLine(const hosted::Step& step);
RecordLineText DoneLine(const BodyEnd& end);
RecordLineText TraceEndLine(uint64_t hash);
RecordLineText SharedLine(uint64_t name);
/* choice's alternatives, chosen, at_switch and tasks. */
std::string ChoiceLine(const hosted::ChoicePoint& choice);

/* One line of the record, without its '\n'. */
struct RecordLine
{
    enum class Kind
    {
        Started,
        Choice,
        Step,
        Shared,
        Done,
        TraceEnd,
        Other
    };
    Kind kind = Kind::Other;
    hosted::ChoicePoint choice; /* Choice: all but steps_before */
    hosted::Step step;          /* Step */
    BodyEnd done;               /* Done */
    uint64_t trace_hash = 0;    /* TraceEnd */
    uint64_t shared = 0;        /* Shared */
};
RecordLine ReadRecordLine(std::string_view line);

} // namespace hosted::detail

#endif
