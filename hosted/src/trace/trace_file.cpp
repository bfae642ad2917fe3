// The writer of the trace (trace_file.h).
//
// Three passes over a copy of every published event:
// - in the order of emission (seq): each lane's state events become spans
//   (a state lasts until the lane's next one, or its end), and each arrow's
//   end is paired with its start: a message's with the latest queueing of
//   that message, a Signal's with the first Signal to that task, for a bit
//   it waited for, sent after its wait began, a start with the making of
//   that task. Starts that end nothing are left out. A message is known
//   by its key from its first queueing until a freed block holds it; the
//   freed instant names the message it held.
// - the records are sorted by time, then by seq;
// - in that order, lanes (tid) and arrows (id) are numbered as they first
//   appear, nameless ports and semaphores likewise, and written.
#include "src/trace/trace_file.h"
#include "src/trace/trace.h"
#include "src/trace/trace_lanes.h"
#include "src/trace/trace_vocabulary.h"
#include "src/base/setting_names.h"

#include <algorithm>
#include <deque>
#include <map>
#include <stdio.h>
#include <string>
#include <vector>

namespace hosted::detail {

namespace {

struct Copied
{
    TraceEvent event;
    uint32_t lane; /* TraceLane::index */
};

enum class RecordKind : uint8_t
{
    Span,
    Start,
    Finish,
    Instant,
};

struct Record
{
    int64_t ts_ns;
    uint64_t seq;
    uint32_t lane;
    RecordKind kind;
    const TraceEvent* event; /* the span's first event, the arrow's start, the instant */
    int64_t dur_ns = 0;
};

// The bytes of the UTF-8 character at p (1 to 4), or 0 when p holds no
// well-formed one (a stray continuation, an overlong form, a surrogate,
// beyond U+10FFFF, or cut short).
size_t CharacterAt(const unsigned char* p)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    // The second byte's range for each lead, then 80..BF for the rest.
    unsigned char low = 0x80, high = 0xbf;
    size_t size = 0;
    if (c >= 0xc2 && c <= 0xdf)
        size = 2;
    else if (c >= 0xe0 && c <= 0xef)
    {
        size = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    }
    else if (c >= 0xf0 && c <= 0xf4)
    {
        size = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    }
    else
        return 0;
    if (p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < size; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return size;
}

// text as the inside of a JSON string: quotes, backslashes and control
// characters escaped, and each byte that is not part of a well-formed
// UTF-8 character written as the text \xHH (as Python's backslashreplace
// does), so that the file is valid JSON whatever bytes a name holds.
void Escaped(std::string& out, const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        const unsigned char c = *p;
        const size_t size = CharacterAt(p);
        char code[8];
        if (size == 0)
        {
            snprintf(code, sizeof code, "\\\\x%02x", c);
            out += code;
            ++p;
        }
        else if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
            ++p;
        }
        else if (c < 0x20)
        {
            snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
            ++p;
        }
        else
        {
            out.append(reinterpret_cast<const char*>(p), size);
            p += size;
        }
    }
}

void Quoted(std::string& out, const char* text)
{
    out += '"';
    Escaped(out, text);
    out += '"';
}

// "key": of the arg or the header's field.
template <typename Name>
void Key(std::string& out, Name name, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += TextOf(name);
    out += "\":";
}

void Microseconds(std::string& out, int64_t ns)
{
    char text[32];
    if (ns < 0)
        ns = 0;
    snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ns / 1000), static_cast<long long>(ns % 1000));
    out += text;
}

void Mask(std::string& out, uint32_t mask)
{
    char text[16];
    snprintf(text, sizeof text, "\"0x%08x\"", mask);
    out += text;
}

// Numbers given in order of first appearance, from 1.
class Numbering
{
public:
    uint64_t Of(uint64_t key)
    {
        auto [at, made] = m_Numbers.try_emplace(key, m_Numbers.size() + 1);
        (void)made;
        return at->second;
    }

private:
    std::map<uint64_t, uint64_t> m_Numbers;
};

class Writer
{
public:
    explicit Writer(const TraceSnapshot& snapshot) : m_Run(snapshot) {}

    std::string Write()
    {
        Collect();
        Pair();
        std::sort(m_Records.begin(), m_Records.end(), [](const Record& a, const Record& b) {
            return a.ts_ns != b.ts_ns ? a.ts_ns < b.ts_ns : a.seq < b.seq;
        });
        return Text();
    }

private:
    void Collect()
    {
        for (const TraceSnapshot::Lane& lane : m_Run.lanes)
        {
            // An instant's text goes on in the Text events after it.
            std::string* text = nullptr;
            for (const TraceEvent& e : lane.events)
            {
                if (e.kind == TraceKind::Text)
                {
                    if (text)
                        *text += e.name;
                    continue;
                }
                m_Events.push_back({e, lane.index});
                text = e.kind == TraceKind::Instant ? &(m_Texts[e.seq] = e.name) : nullptr;
            }
            if (lane.index >= m_LaneNames.size())
                m_LaneNames.resize(lane.index + 1);
            if (lane.task)
                m_TaskNames[lane.task] = lane.name;
            m_LaneNames[lane.index] = lane.name;
        }
        std::sort(m_Events.begin(), m_Events.end(),
                  [](const Copied& a, const Copied& b) { return a.event.seq < b.event.seq; });
        m_EndNs = m_Run.end_ns;
        for (const Copied& c : m_Events)
            m_EndNs = std::max(m_EndNs, c.event.ts_ns);
    }

    struct Open
    {
        const TraceEvent* event = nullptr;
    };

    void CloseSpan(std::map<uint32_t, Open>& open, uint32_t lane, int64_t end_ns)
    {
        Open& o = open[lane];
        if (!o.event)
            return;
        Record r{o.event->ts_ns, o.event->seq, lane, RecordKind::Span, o.event};
        r.dur_ns = std::max<int64_t>(0, end_ns - o.event->ts_ns);
        m_Records.push_back(r);
        o.event = nullptr;
    }

    void Pair()
    {
        std::map<uint32_t, Open> open;
        // Starts waiting for their end, by family (messages and replies
        // are one) and key.
        std::map<uint64_t, std::deque<const Copied*>> pending[3];
        auto family = [](uint8_t flow) {
            const auto f = static_cast<TraceFlow>(flow);
            return f == TraceFlow::Signal ? 1 : f == TraceFlow::Start ? 2 : 0;
        };
        for (const Copied& c : m_Events)
        {
            const TraceEvent& e = c.event;
            switch (e.kind)
            {
            case TraceKind::State:
                CloseSpan(open, c.lane, e.ts_ns);
                open[c.lane].event = &e;
                break;
            case TraceKind::LaneEnd:
                CloseSpan(open, c.lane, e.ts_ns);
                break;
            case TraceKind::Text: /* joined to its instant by Collect */
                break;
            case TraceKind::FlowStart:
                pending[family(e.what)][e.key].push_back(&c);
                if (family(e.what) == 0)
                {
                    auto [live, made] = m_LiveMessages.try_emplace(e.key, e.seq);
                    (void)made;
                    m_MessageOf[e.seq] = live->second;
                }
                break;
            case TraceKind::FlowEnd:
            {
                auto found = pending[family(e.what)].find(e.key);
                if (found == pending[family(e.what)].end())
                    break;
                std::deque<const Copied*>& starts = found->second;
                if (static_cast<TraceFlow>(e.what) == TraceFlow::Signal)
                {
                    // Signals sent before the wait began cannot have
                    // ended it.
                    while (!starts.empty() && starts.front()->event.seq < e.aux)
                        starts.pop_front();
                    for (auto it = starts.begin(); it != starts.end(); ++it)
                        if ((*it)->event.mask & e.mask)
                        {
                            AddArrow(**it, c);
                            starts.erase(it);
                            break;
                        }
                }
                else if (!starts.empty())
                {
                    // A message is queued once at a time: its latest
                    // queueing is the one taken.
                    AddArrow(*starts.back(), c);
                    starts.clear();
                }
                break;
            }
            case TraceKind::Instant:
                if (static_cast<TraceInstant>(e.what) == TraceInstant::Freed)
                    Freed(e);
                m_Records.push_back({e.ts_ns, e.seq, c.lane, RecordKind::Instant, &e});
                break;
            }
        }
        for (auto& [lane, o] : open)
            CloseSpan(open, lane, m_EndNs);
    }

    // The messages inside the block freed by e are known no more; the
    // first of them is the one the instant names.
    void Freed(const TraceEvent& e)
    {
        const uint64_t end = e.key + (e.aux ? e.aux : 1);
        auto it = m_LiveMessages.lower_bound(e.key);
        if (it != m_LiveMessages.end() && it->first < end)
            m_MessageOf[e.seq] = it->second;
        while (it != m_LiveMessages.end() && it->first < end)
            it = m_LiveMessages.erase(it);
    }

    // ,"message":"message N" for the event of seq, if it belongs to one.
    void MessageArg(std::string& out, uint64_t seq, bool first)
    {
        const auto found = m_MessageOf.find(seq);
        if (found == m_MessageOf.end())
            return;
        Key(out, TraceArg::Message, first);
        Quoted(out, ("message " + std::to_string(m_Messages.Of(found->second))).c_str());
    }

    void AddArrow(const Copied& start, const Copied& finish)
    {
        // Both ends show the start's call and share its number.
        m_Records.push_back({start.event.ts_ns, start.event.seq, start.lane, RecordKind::Start, &start.event});
        m_Records.push_back({finish.event.ts_ns, finish.event.seq, finish.lane, RecordKind::Finish, &start.event});
    }

    void Place(std::string& out, const Record& r)
    {
        out += ",\"pid\":1,\"tid\":";
        out += std::to_string(m_Tids.Of(r.lane));
        out += ",\"ts\":";
        Microseconds(out, r.ts_ns);
    }

    void WaitArgs(std::string& out, const TraceEvent& e)
    {
        Key(out, TraceArg::Call, true);
        Quoted(out, e.call ? e.call : "Wait");
        if (e.object == TraceObject::Semaphore)
        {
            Key(out, TraceArg::Semaphore);
            if (e.name[0])
                Quoted(out, e.name);
            else
                Quoted(out, ("semaphore " + std::to_string(m_Semaphores.Of(e.key))).c_str());
            Key(out, TraceArg::Holder);
            const auto holder = m_TaskNames.find(e.aux);
            Quoted(out, holder != m_TaskNames.end() ? holder->second.c_str() : "?");
            return;
        }
        if (e.object == TraceObject::Requester)
        {
            Key(out, TraceArg::Requester);
            Quoted(out, e.name);
            return;
        }
        if (e.mask)
        {
            Key(out, TraceArg::Signals);
            Mask(out, e.mask);
        }
        if (e.aux)
        {
            const auto deadline = static_cast<long long>(e.aux - 1);
            char seconds[48];
            snprintf(seconds, sizeof seconds, "%lld.%06lld", deadline / 1000000000, deadline % 1000000000 / 1000);
            Key(out, TraceArg::Timer);
            out += seconds;
        }
        if (e.object == TraceObject::Port)
        {
            Key(out, TraceArg::Ports);
            out += "[";
            if (e.name[0])
                Quoted(out, e.name);
            else
                Quoted(out, ("port " + std::to_string(m_Ports.Of(e.key))).c_str());
            out += "]";
        }
    }

    void Line(std::string& out, const Record& r)
    {
        const TraceEvent& e = *r.event;
        switch (r.kind)
        {
        case RecordKind::Span:
            out += "{\"ph\":\"X\",\"cat\":\"";
            out += TextOf(TraceCategory::State);
            out += "\",\"name\":\"";
            out += TextOf(static_cast<TraceState>(e.what));
            out += "\"";
            Place(out, r);
            out += ",\"dur\":";
            Microseconds(out, r.dur_ns);
            out += ",\"args\":{";
            if (static_cast<TraceState>(e.what) == TraceState::Waiting)
                WaitArgs(out, e);
            out += "}}";
            break;
        case RecordKind::Start:
        case RecordKind::Finish:
        {
            const bool start = r.kind == RecordKind::Start;
            out += start ? "{\"ph\":\"s\"" : "{\"ph\":\"f\",\"bp\":\"e\"";
            out += ",\"cat\":\"";
            out += TextOf(static_cast<TraceFlow>(e.what));
            out += "\",\"name\":";
            Quoted(out, e.call ? e.call : TextOf(static_cast<TraceFlow>(e.what)));
            out += ",\"id\":";
            out += std::to_string(m_Arrows.Of(e.seq));
            // A message's number comes before the place, so that the
            // place stays the end of the line.
            if (m_MessageOf.count(e.seq))
            {
                out += ",\"args\":{";
                MessageArg(out, e.seq, true);
                out += "}";
            }
            Place(out, r);
            if (start && static_cast<TraceFlow>(e.what) == TraceFlow::Signal)
            {
                out += ",\"args\":{";
                Key(out, TraceArg::Signals, true);
                Mask(out, e.mask);
                out += "}";
            }
            out += "}";
            break;
        }
        case RecordKind::Instant:
        {
            const TraceInstantWord& word = WordOf(static_cast<TraceInstant>(e.what));
            const auto text = m_Texts.find(e.seq);
            const char* detail = text != m_Texts.end() ? text->second.c_str() : e.name;
            out += "{\"ph\":\"i\",\"s\":\"t\",\"cat\":\"";
            out += TextOf(TraceCategory::Instant);
            out += "\",\"name\":\"";
            out += word.text;
            if (word.detail)
            {
                out += ' ';
                Escaped(out, detail);
            }
            out += "\"";
            Place(out, r);
            out += ",\"args\":{";
            if (word.detail)
            {
                Key(out, word.detail_arg, true);
                Quoted(out, detail);
            }
            else if (word.value == TraceInstant::Misuse)
            {
                Key(out, word.detail_arg, true);
                Quoted(out, m_Run.misuse.c_str());
            }
            else if (word.value == TraceInstant::Deadlock)
            {
                Key(out, word.detail_arg, true);
                out += "\"no task can run: every task waits, and nothing can wake one\"";
            }
            else if (word.value == TraceInstant::Freed)
                MessageArg(out, e.seq, true);
            out += "}}";
            break;
        }
        }
    }

    std::string Text()
    {
        std::string body;
        size_t events = 0;
        for (const Record& r : m_Records)
        {
            body += events ? ",\n" : "\n";
            Line(body, r);
            ++events;
        }
        // The lanes' names come first, in the order the lanes appeared.
        std::string names;
        std::vector<bool> named(m_LaneNames.size());
        for (const Record& r : m_Records)
        {
            if (named[r.lane])
                continue;
            named[r.lane] = true;
            names += names.empty() ? "\n" : ",\n";
            names += "{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":";
            names += std::to_string(m_Tids.Of(r.lane));
            names += ",\"args\":{\"name\":";
            Quoted(names, m_LaneNames[r.lane].c_str());
            names += "}}";
            ++events;
        }
        const char* time = kTraceTimeWords[m_Run.virtual_time ? 1 : 0];
        std::string out = "{\"displayTimeUnit\":\"ms\",\"otherData\":{";
        Key(out, TraceHeader::Program, true);
        Quoted(out, m_Run.program.c_str());
        Key(out, TraceHeader::Schedule);
        Quoted(out, m_Run.schedule.c_str());
        Key(out, TraceHeader::Number);
        out += std::to_string(m_Run.number);
        Key(out, TraceHeader::Time);
        Quoted(out, time);
        Key(out, TraceHeader::Setting);
        Quoted(out, (std::string(NameOf(SettingName::Schedule)) + "=" + m_Run.setting + " " +
                     NameOf(SettingName::Time) + "=" + time)
                        .c_str());
        Key(out, TraceHeader::Events);
        out += std::to_string(events);
        Key(out, TraceHeader::Dropped);
        out += std::to_string(m_Run.dropped);
        Key(out, TraceHeader::Buffer);
        out += std::to_string(m_Run.capacity);
        out += "},\"traceEvents\":[";
        out += names;
        if (!names.empty() && !body.empty())
            out += ",";
        out += body;
        out += "\n]}\n";
        return out;
    }

    const TraceSnapshot& m_Run;
    std::vector<Copied> m_Events;
    /* An instant's whole text, by its seq (with the Text events after it). */
    std::map<uint64_t, std::string> m_Texts;
    std::vector<std::string> m_LaneNames;
    std::map<uint64_t, std::string> m_TaskNames; /* by the task's key */
    std::vector<Record> m_Records;
    int64_t m_EndNs = 0;
    Numbering m_Tids, m_Arrows, m_Ports, m_Semaphores, m_Messages;
    /* The messages known now, by key: the seq of their first queueing. */
    std::map<uint64_t, uint64_t> m_LiveMessages;
    /* A message's arrow start or freed instant (seq): its message. */
    std::map<uint64_t, uint64_t> m_MessageOf;
};

} // namespace

TraceSnapshot SnapshotOfLanes(const TraceRun& run)
{
    TraceSnapshot snapshot;
    snapshot.program = run.program;
    snapshot.schedule = run.schedule;
    snapshot.setting = run.setting;
    snapshot.number = run.number;
    snapshot.virtual_time = run.virtual_time;
    snapshot.capacity = TraceLaneCapacity();
    snapshot.misuse = TraceMisuseLine();
    for (TraceLane* lane = NewestTraceLane(); lane; lane = lane->next)
    {
        TraceSnapshot::Lane& copy = snapshot.lanes.emplace_back();
        copy.index = lane->index;
        char name[kTraceLaneNameSize + 1];
        copy.task = CopyTraceLaneName(*lane, name, sizeof name);
        copy.name = name;
        const uint32_t count = lane->count.load(std::memory_order_acquire);
        copy.events.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            copy.events.push_back(TraceEventAt(*lane, i));
        snapshot.dropped += lane->dropped.load(std::memory_order_relaxed);
    }
    snapshot.end_ns = TraceNowNs();
    return snapshot;
}

std::string TraceFileText(const TraceSnapshot& snapshot)
{
    return Writer(snapshot).Write();
}

} // namespace hosted::detail
