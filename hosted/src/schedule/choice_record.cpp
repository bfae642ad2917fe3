// The lines of a scenario child's record (choice_record.h).
#include "src/schedule/choice_record.h"

#include <charconv>
#include <inttypes.h>
#include <stdio.h>

namespace hosted::detail {

namespace {

template <typename... Numbers>
RecordLineText Line(const char* format, Numbers... numbers)
{
    // snprintf returns the length the whole line would need, even when it had to cut it, so size
    // is right only while each format fits in text. The longest, DoneLine's, takes at most 91
    // bytes: four numbers of up to 20 digits and 11 other characters.
    RecordLineText line;
    const int length = snprintf(line.text, sizeof line.text, format, numbers...);
    line.size = length > 0 ? static_cast<size_t>(length) : 0;
    return line;
}

// The numbers of a line after its word, separated by single spaces.
class Numbers
{
public:
    explicit Numbers(std::string_view rest) : m_Rest(rest) {}

    template <typename Number>
    bool Next(Number* number)
    {
        // A number needs its blank and at least one character after it. from_chars skips no
        // blanks, so a second blank in a row makes the read fail.
        if (m_Rest.size() < 2 || m_Rest[0] != ' ')
            return false;
        const char* first = m_Rest.data() + 1;
        const auto [end, error] = std::from_chars(first, m_Rest.data() + m_Rest.size(), *number);
        if (error != std::errc() || end == first)
            return false;
        // m_Rest moves on only after a success: " 12 7" gives 12 and leaves " 7". A failed read
        // leaves it as it was, so AtEnd can tell a finished line from a malformed one.
        m_Rest.remove_prefix(static_cast<size_t>(end - m_Rest.data()));
        return true;
    }
    bool AtEnd() const { return m_Rest.empty(); }

private:
    std::string_view m_Rest;
};

} // namespace

RecordLineText StepLine(const hosted::Step& step)
{
    return Line("s %" PRIu64 " %" PRIu64 " %d\n", step.task, step.touched, step.at_switch ? 1 : 0);
}

RecordLineText DoneLine(const BodyEnd& end)
{
    return Line("done %d %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", end.passed ? 1 : 0, end.switches,
                end.trace_hash, end.clock_ns, end.steps);
}

RecordLineText TraceEndLine(uint64_t hash)
{
    return Line("t %" PRIu64 "\n", hash);
}

RecordLineText SharedLine(uint64_t name)
{
    return Line("m %" PRIu64 "\n", name);
}

// A string rather than a RecordLineText, since the number of tasks has no fixed limit; building it
// may allocate.
std::string ChoiceLine(const hosted::ChoicePoint& choice)
{
    std::string line = "c " + std::to_string(choice.alternatives) + " " + std::to_string(choice.chosen) +
                       (choice.at_switch ? " 1" : " 0");
    for (const uint64_t task : choice.tasks)
        line += " " + std::to_string(task);
    line += '\n';
    return line;
}

RecordLine ReadRecordLine(std::string_view text)
{
    RecordLine line;
    // The constant ends in '\n' and text does not, so its last character is left out of the
    // comparison.
    if (text == kRecordStartedLine.substr(0, kRecordStartedLine.size() - 1))
    {
        line.kind = RecordLine::Kind::Started;
        return line;
    }
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The rest keeps its leading blank, which Next expects. A word alone leaves it empty, and the
    // first Next then fails.
    Numbers numbers(space == std::string_view::npos ? std::string_view() : text.substr(space));
    if (word == "c")
    {
        int at_switch = 0;
        hosted::ChoicePoint& choice = line.choice;
        if (!numbers.Next(&choice.alternatives) || !numbers.Next(&choice.chosen) || !numbers.Next(&at_switch))
            return line;
        choice.at_switch = at_switch != 0;
        uint64_t task = 0;
        // Stops at the end or at the first bad number, and AtEnd tells which: "c 2 0 1 5 9" yields
        // tasks 5 and 9, while "c 2 0 1 5 x" stays Other with 5 already stored.
        while (numbers.Next(&task))
            choice.tasks.push_back(task);
        if (numbers.AtEnd())
            line.kind = RecordLine::Kind::Choice;
    }
    else if (word == "s")
    {
        int at_switch = 0;
        if (numbers.Next(&line.step.task) && numbers.Next(&line.step.touched) && numbers.Next(&at_switch) &&
            numbers.AtEnd())
        {
            line.step.at_switch = at_switch != 0;
            line.kind = RecordLine::Kind::Step;
        }
    }
    else if (word == "m")
    {
        if (numbers.Next(&line.shared) && numbers.AtEnd())
            line.kind = RecordLine::Kind::Shared;
    }
    else if (word == "t")
    {
        if (numbers.Next(&line.trace_hash) && numbers.AtEnd())
            line.kind = RecordLine::Kind::TraceEnd;
    }
    else if (word == "done")
    {
        int passed = 0;
        BodyEnd& end = line.done;
        if (numbers.Next(&passed) && numbers.Next(&end.switches) && numbers.Next(&end.trace_hash) &&
            numbers.Next(&end.clock_ns) && numbers.Next(&end.steps) && numbers.AtEnd())
        {
            end.passed = passed == 1;
            line.kind = RecordLine::Kind::Done;
        }
    }
    // kind leaves Other only once the whole line has parsed, so check it before reading other
    // members, which a bad line may have partly filled.
    return line;
}

} // namespace hosted::detail
