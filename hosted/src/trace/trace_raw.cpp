// The raw records of a trace (trace_raw.h): written by a signal handler,
// read back by the converter.
//
//   RawRun                  the magic, this layout's size, the run
//   RawLane, RawEvent * n   for each lane: its name and count, its events
//   RawEnd                  all was written
#include "src/trace/trace_raw.h"
#include "src/trace/trace_lanes.h"
#include "src/trace/trace_text.h"
#include "src/base/write_all.h"

#include <algorithm>
#include <memory>
#include <string.h>

namespace hosted::detail {

namespace {

constexpr size_t kCallSize = 32;

struct RawRun
{
    char magic[16];
    uint32_t layout; /* sizeof(RawEvent) * 65536 + sizeof(RawRun): this build's */
    uint32_t capacity;
    uint64_t number;
    uint8_t virtual_time;
    char program[kTraceLaneNameSize];
    char schedule[16];
    char setting[kRawSettingSize];
    char misuse[512];
};

struct RawLane
{
    uint32_t marker; /* kLaneMarker */
    uint32_t index;
    uint32_t count;
    uint64_t task;
    uint64_t dropped;
    char name[kTraceLaneNameSize];
};

/* An event with its call as text. */
struct RawEvent
{
    TraceEvent event; /* its call is not kept: a pointer into the writer */
    char call[kCallSize];
};

struct RawEnd
{
    uint32_t marker; /* kEndMarker */
};

constexpr uint32_t kLaneMarker = 0x4c414e45; /* "LANE" */
constexpr uint32_t kEndMarker = 0x454e4421;  /* "END!" */

constexpr uint32_t Layout()
{
    return static_cast<uint32_t>(sizeof(RawEvent) * 65536 + sizeof(RawRun));
}

// The handler's buffer: one thread dumps at a time (the caller's word).
char g_buffer[64 * 1024];
size_t g_used = 0;
bool g_failed = false;

void Flush(int fd)
{
    if (g_used && !g_failed && !WriteAll(fd, g_buffer, g_used))
        g_failed = true;
    g_used = 0;
}

void Put(int fd, const void* data, size_t size)
{
    if (g_used + size > sizeof g_buffer)
        Flush(fd);
    memcpy(g_buffer + g_used, data, size);
    g_used += size;
}

// The text of p, at most size - 1 bytes, into out (size bytes, zeroed).
void Text(char* out, size_t size, const char* p)
{
    memset(out, 0, size);
    CopyCut(out, size, p);
}

// Reads a T at *at of bytes, moving past it; false when bytes end first.
template <typename T>
bool Take(const std::string& bytes, size_t* at, T* out)
{
    if (bytes.size() - *at < sizeof(T))
        return false;
    memcpy(out, bytes.data() + *at, sizeof(T));
    *at += sizeof(T);
    return true;
}

// A text field read back: its bytes up to the first NUL.
template <size_t N>
std::string Field(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

} // namespace

bool DumpRawTrace(int fd, const TraceRun& run)
{
    g_used = 0;
    g_failed = false;
    static RawRun head; /* large: not on a handler's stack */
    memset(&head, 0, sizeof head);
    memcpy(head.magic, kTraceRawMagic, sizeof head.magic);
    head.layout = Layout();
    head.capacity = TraceLaneCapacity();
    head.number = run.number;
    head.virtual_time = run.virtual_time;
    Text(head.program, sizeof head.program, run.program);
    Text(head.schedule, sizeof head.schedule, run.schedule);
    Text(head.setting, sizeof head.setting, run.setting);
    Text(head.misuse, sizeof head.misuse, TraceMisuseLine());
    Put(fd, &head, sizeof head);
    for (TraceLane* lane = NewestTraceLane(); lane; lane = lane->next)
    {
        RawLane raw = {};
        raw.marker = kLaneMarker;
        raw.index = lane->index;
        raw.count = lane->count.load(std::memory_order_acquire);
        raw.dropped = lane->dropped.load(std::memory_order_relaxed);
        raw.task = CopyTraceLaneName(*lane, raw.name, sizeof raw.name);
        Put(fd, &raw, sizeof raw);
        for (uint32_t i = 0; i < raw.count; ++i)
        {
            RawEvent event;
            memset(&event, 0, sizeof event);
            event.event = TraceEventAt(*lane, i);
            Text(event.call, sizeof event.call, event.event.call);
            event.event.call = nullptr;
            Put(fd, &event, sizeof event);
        }
    }
    const RawEnd end = {kEndMarker};
    Put(fd, &end, sizeof end);
    Flush(fd);
    return !g_failed;
}

bool LooksRaw(const std::string& bytes)
{
    return bytes.compare(0, sizeof kTraceRawMagic - 1, kTraceRawMagic, sizeof kTraceRawMagic - 1) == 0;
}

std::optional<TraceSnapshot> ReadRawTrace(const std::string& bytes, std::string* why)
{
    size_t at = 0;
    auto head = std::make_unique<RawRun>();
    if (!LooksRaw(bytes) || !Take(bytes, &at, head.get()))
    {
        *why = "not the raw records of a trace";
        return std::nullopt;
    }
    if (head->layout != Layout())
    {
        *why = "raw records of another build";
        return std::nullopt;
    }
    TraceSnapshot snapshot;
    snapshot.program = Field(head->program);
    snapshot.schedule = Field(head->schedule);
    snapshot.setting = Field(head->setting);
    snapshot.number = head->number;
    snapshot.virtual_time = head->virtual_time != 0;
    snapshot.capacity = head->capacity;
    snapshot.misuse = Field(head->misuse);
    for (;;)
    {
        uint32_t marker = 0;
        if (!Take(bytes, &at, &marker))
            break;
        if (marker == kEndMarker)
            return snapshot;
        RawLane lane;
        at -= sizeof marker;
        if (marker != kLaneMarker || !Take(bytes, &at, &lane))
            break;
        TraceSnapshot::Lane& copy = snapshot.lanes.emplace_back();
        copy.index = lane.index;
        copy.name = Field(lane.name);
        copy.task = lane.task;
        snapshot.dropped += lane.dropped;
        copy.events.reserve(lane.count);
        for (uint32_t i = 0; i < lane.count; ++i)
        {
            RawEvent event;
            if (!Take(bytes, &at, &event))
            {
                *why = "the raw records are cut short";
                return std::nullopt;
            }
            const std::string call = Field(event.call);
            if (!call.empty())
                event.event.call = snapshot.calls.insert(call).first->c_str();
            snapshot.end_ns = std::max(snapshot.end_ns, event.event.ts_ns);
            copy.events.push_back(event.event);
        }
    }
    *why = "the raw records are cut short";
    return std::nullopt;
}

} // namespace hosted::detail
