// The lanes of the trace and the slow halves of its emit points
// (trace.h). A lane belongs to its host thread (a thread_local pointer):
// only that thread appends, so an event costs a clock read, one atomic
// increment of the emission order, and a store into the lane's chunk.
#include "src/trace/trace.h"
#include "src/trace/trace_lanes.h"
#include "src/trace/trace_text.h"
#include "src/base/fatal.h"
#include "src/base/split_value.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace hosted::detail {

// Records trace events for the calling thread in that thread's own lane, without a lock on the
// event path. An emit point finds or makes its lane through Lane(), takes a blank event from
// Append, fills it in, and makes it visible with Commit. Readers start at NewestTraceLane, follow
// the links and look only at committed events. ConfigureTraceLanes has to run before the first
// lane is made, since capacity and clock are plain variables read without synchronisation.
std::atomic<bool> g_tracing{false};

namespace {

uint32_t g_capacity = 0;
int64_t (*g_now_ns)() = nullptr;
int64_t g_start_ns = 0;
bool g_stepped = false;

std::atomic<TraceLane*> g_newest{nullptr};
std::atomic<uint32_t> g_lanes{0};
/* Pointer-sized, as every atomic of the stand-in is at most: a 64-bit
   atomic is a library call on a 32-bit processor (libatomic), which a
   program linked by hand through pkg-config does not bring. It counts
   events kept in memory, which a 32-bit address space cannot hold 2^32
   of. */
std::atomic<uintptr_t> g_seq{0};

char g_misuse[512];

thread_local TraceLane* t_lane = nullptr;

// The step clock (TraceStep): since the start, in ns, written by the
// scheduler under its lock, one step at a time, and read by every thread
// that emits.
SplitValue g_step;

// The step clock; 0 when a write was seen in each of a few looks (a
// signal handler on the writer's own thread).
int64_t LoadStep()
{
    int64_t ns = 0;
    for (int look = 0; look < 1000; ++look)
        if (g_step.TryLoad(ns))
            return ns;
    return 0;
}

// Program time since the start, at least 0.
int64_t ProgramSinceStart()
{
    if (!g_now_ns)
        return 0;
    const int64_t t = g_now_ns() - g_start_ns;
    return t > 0 ? t : 0;
}

// The lane's name (and its task's key): the lane's own thread writes them
// under the count, which is odd meanwhile.
void SetLaneName(TraceLane* lane, const char* name, uintptr_t task)
{
    char text[kTraceLaneNameSize] = {};
    CopyCut(text, sizeof text, name);
    lane->name_seq.fetch_add(1);
    for (size_t w = 0; w < std::size(lane->name_words); ++w)
    {
        uintptr_t word;
        memcpy(&word, text + w * sizeof word, sizeof word);
        lane->name_words[w].store(word);
    }
    lane->task.store(task);
    lane->name_seq.fetch_add(1);
}

TraceLane* Lane()
{
    if (TraceLane* lane = t_lane) [[likely]]
        return lane;
    auto* lane = new TraceLane;
    const uint32_t chunks = (g_capacity + kTraceChunk - 1) / kTraceChunk;
    lane->chunks = new std::atomic<TraceEvent*>[chunks ? chunks : 1]();
    char host_name[16] = {};
    pthread_getname_np(pthread_self(), host_name, sizeof host_name);
    SetLaneName(lane, host_name, 0);
    lane->index = g_lanes.fetch_add(1, std::memory_order_relaxed);
    TraceLane* newest = g_newest.load(std::memory_order_relaxed);
    do
        lane->next = newest;
    while (!g_newest.compare_exchange_weak(newest, lane, std::memory_order_release, std::memory_order_relaxed));
    t_lane = lane;
    return lane;
}

// A fresh event of the calling thread's lane, stamped now (or at
// since_ns), or NULL when the lane is full (then counted as dropped), or
// when its chunk is still to be made and allocating is not allowed (a
// signal handler's). Commit publishes it.
TraceEvent* Append(TraceLane* lane, TraceKind kind, uint8_t what, int64_t since_ns = -1, bool may_allocate = true)
{
    const uint32_t n = lane->count.load(std::memory_order_relaxed);
    if (n >= g_capacity)
    {
        const uintptr_t dropped = lane->dropped.load(std::memory_order_relaxed);
        if (dropped != UINTPTR_MAX)
            lane->dropped.store(dropped + 1, std::memory_order_relaxed);
        return nullptr;
    }
    std::atomic<TraceEvent*>& slot = lane->chunks[n / kTraceChunk];
    TraceEvent* chunk = slot.load(std::memory_order_relaxed);
    if (!chunk && !may_allocate)
        return nullptr;
    if (!chunk)
    {
        chunk = static_cast<TraceEvent*>(calloc(kTraceChunk, sizeof(TraceEvent)));
        if (!chunk)
            FatalHost("calloc", ENOMEM);
        slot.store(chunk, std::memory_order_release);
    }
    TraceEvent* e = &chunk[n % kTraceChunk];
    e->ts_ns = since_ns >= 0 ? since_ns : TraceNowNs();
    e->seq = g_seq.fetch_add(1, std::memory_order_relaxed);
    e->key = 0;
    e->aux = 0;
    e->call = nullptr;
    e->mask = 0;
    e->kind = kind;
    e->what = what;
    e->object = TraceObject::None;
    e->name[0] = '\0';
    return e;
}

void Commit(TraceLane* lane)
{
    // Only the owning thread writes count, so load and store need no atomic increment. Release
    // makes the filled event visible before the new count; call this after the last field is
    // written.
    lane->count.store(lane->count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

uint64_t KeyOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

void ConfigureTraceLanes(uint32_t events_per_lane, int64_t (*now_ns)(), int64_t start_ns, bool stepped)
{
    g_capacity = events_per_lane;
    g_now_ns = now_ns;
    g_start_ns = start_ns;
    g_stepped = stepped;
}

uint32_t TraceLaneCapacity()
{
    return g_capacity;
}

TraceLane* NewestTraceLane()
{
    return g_newest.load(std::memory_order_acquire);
}

uint64_t CopyTraceLaneName(const TraceLane& lane, char* out, size_t size)
{
    char text[kTraceLaneNameSize + 1] = {};
    uintptr_t task = 0;
    // A few looks: a signal handler may have stopped the lane's thread in
    // the midst of a write, in its own thread; then the last look is kept.
    for (int look = 0; look < 1000; ++look)
    {
        const uint32_t before = lane.name_seq.load();
        for (size_t w = 0; w < std::size(lane.name_words); ++w)
        {
            const uintptr_t word = lane.name_words[w].load();
            memcpy(text + w * sizeof word, &word, sizeof word);
        }
        task = lane.task.load();
        if (!(before & 1) && lane.name_seq.load() == before)
            break;
    }
    text[kTraceLaneNameSize] = '\0';
    CopyCut(out, size, text);
    return task;
}

int64_t TraceNowNs()
{
    const int64_t t = ProgramSinceStart();
    if (!g_stepped)
        return t;
    const int64_t step = LoadStep();
    return step > t ? step : t;
}

void TraceStepSlow()
{
    if (!g_stepped)
        return;
    const int64_t t = ProgramSinceStart();
    const int64_t next = LoadStep() + 1;
    g_step.Store(next > t ? next : t);
}

void TraceNameSlow(const char* name, const void* task)
{
    SetLaneName(Lane(), name, KeyOf(task));
}

// Repeating the current state adds no event. The state is updated even when a full lane drops the
// event.
void TraceStateSlow(TraceState state, int64_t since_ns)
{
    TraceLane* lane = Lane();
    if (lane->state == state)
        return;
    if (TraceEvent* e = Append(lane, TraceKind::State, static_cast<uint8_t>(state), since_ns))
    {
        if (state == TraceState::Waiting)
        {
            e->call = "futex";
            // Remembered so that TraceWaitEndedSlow can point back at the wait it ends.
            lane->wait_seq = e->seq;
        }
        Commit(lane);
    }
    lane->state = state;
}

void TraceWaitNoteSlow(const char* call, const void* port, const char* port_name)
{
    TraceLane* lane = Lane();
    lane->note_call = call;
    lane->note_port = KeyOf(port);
    CopyCut(lane->note_name, sizeof lane->note_name, port_name);
}

void TraceWaitingSlow(const char* call, uint32_t mask)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::State, static_cast<uint8_t>(TraceState::Waiting)))
    {
        e->call = lane->note_call ? lane->note_call : call;
        e->mask = mask;
        // The deadline is stored plus one so that 0 can mean none: a timer at 500 ns gives 501,
        // one at 0 gives 1. It counts only if the wait includes the timer's signal and the
        // deadline is not already past; a timer_ns of -1 never passes.
        if ((mask & lane->timer_mask) && lane->timer_ns >= e->ts_ns)
            e->aux = static_cast<uint64_t>(lane->timer_ns) + 1;
        if (lane->note_port)
        {
            e->object = TraceObject::Port;
            e->key = lane->note_port;
            // Copies the full size of e->name, so note_name must be at least as large.
            memcpy(e->name, lane->note_name, sizeof e->name);
        }
        lane->wait_seq = e->seq;
        Commit(lane);
    }
    // Cleared even when the event was dropped, or the note would be attached to a later, unrelated
    // wait.
    lane->note_call = nullptr;
    lane->note_port = 0;
    lane->state = TraceState::Waiting;
}

void TraceWaitingSemaphoreSlow(const void* semaphore, const char* name, const void* holder)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::State, static_cast<uint8_t>(TraceState::Waiting)))
    {
        e->call = "ObtainSemaphore";
        e->object = TraceObject::Semaphore;
        e->key = KeyOf(semaphore);
        CopyCut(e->name, sizeof e->name, name);
        e->aux = KeyOf(holder);
        lane->wait_seq = e->seq;
        Commit(lane);
    }
    lane->state = TraceState::Waiting;
}

void TraceWaitingRequesterSlow(const char* title)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::State, static_cast<uint8_t>(TraceState::Waiting)))
    {
        e->call = "EasyRequest";
        e->object = TraceObject::Requester;
        CopyCut(e->name, sizeof e->name, title);
        lane->wait_seq = e->seq;
        Commit(lane);
    }
    lane->state = TraceState::Waiting;
}

// The flow end is emitted before the change to Running, so it comes first in emission order. Its
// aux holds the sequence number of the wait.
void TraceWaitEndedSlow(const void* task, uint32_t got)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::FlowEnd, static_cast<uint8_t>(TraceFlow::Signal)))
    {
        e->key = KeyOf(task);
        e->mask = got;
        e->aux = lane->wait_seq;
        Commit(lane);
    }
    TraceStateSlow(TraceState::Running, -1);
}

void TraceFlowFromSlow(TraceFlow flow, const char* call, const void* key, uint32_t mask)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::FlowStart, static_cast<uint8_t>(flow)))
    {
        e->call = call;
        e->key = KeyOf(key);
        e->mask = mask;
        Commit(lane);
    }
}

void TraceFlowToSlow(TraceFlow flow, const void* key)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::FlowEnd, static_cast<uint8_t>(flow)))
    {
        e->key = KeyOf(key);
        Commit(lane);
    }
}

void TraceInstantSlow(TraceInstant instant, const char* detail)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::Instant, static_cast<uint8_t>(instant)))
    {
        CopyCut(e->name, sizeof e->name, detail);
        Commit(lane);
    }
}

void TraceInstantInHandler(TraceInstant instant, const char* detail)
{
    TraceLane* lane = t_lane;
    if (!Tracing() || !lane)
        return;
    // No clock is read here: the clocks' writers may be stopped in their
    // midst on this thread. The lane's last time stands for now.
    const uint32_t n = lane->count.load(std::memory_order_relaxed);
    const int64_t last = n ? TraceEventAt(*lane, n - 1).ts_ns : 0;
    if (TraceEvent* e = Append(lane, TraceKind::Instant, static_cast<uint8_t>(instant), last, false))
    {
        CopyCut(e->name, sizeof e->name, detail);
        Commit(lane);
    }
}

void TraceDebugSlow(const char* text, size_t length)
{
    TraceLane* lane = Lane();
    // Each line an instant, its text in the instant's name and the Text
    // events after it, at most kTraceDebugMost bytes of it.
    for (size_t start = 0; start < length;)
    {
        const char* newline = static_cast<const char*>(memchr(text + start, '\n', length - start));
        const size_t end = newline ? static_cast<size_t>(newline - text) : length;
        char line[kTraceDebugMost + 1];
        size_t size = end - start < kTraceDebugMost ? end - start : kTraceDebugMost;
        memcpy(line, text + start, size);
        line[size] = '\0';
        size = CutLength(line, size);
        line[size] = '\0';
        start = end + 1;
        TraceKind kind = TraceKind::Instant;
        for (size_t at = 0; at < size || kind == TraceKind::Instant;)
        {
            TraceEvent* e = Append(lane, kind, static_cast<uint8_t>(TraceInstant::Debug));
            if (!e)
                break;
            const size_t part = CutLength(line + at, sizeof e->name - 1);
            memcpy(e->name, line + at, part);
            e->name[part] = '\0';
            Commit(lane);
            at += part;
            kind = TraceKind::Text;
            if (part == 0)
                break;
        }
    }
}

void TraceFreedSlow(const void* memory, size_t bytes)
{
    TraceLane* lane = Lane();
    if (TraceEvent* e = Append(lane, TraceKind::Instant, static_cast<uint8_t>(TraceInstant::Freed)))
    {
        e->key = KeyOf(memory);
        e->aux = bytes;
        Commit(lane);
    }
}

void TraceLaneEndsSlow()
{
    TraceLane* lane = Lane();
    if (Append(lane, TraceKind::LaneEnd, 0))
        Commit(lane);
    // The lane stays linked for readers; resetting the state lets a later Running be recorded
    // again.
    lane->state = TraceState::None;
}

void TraceTimerSentSlow(int64_t deadline_ns, uint32_t mask)
{
    TraceLane* lane = Lane();
    const int64_t since_start = deadline_ns - g_start_ns;
    // With a start of 1000, a deadline of 1500 becomes 500 and one of 900 becomes 0. INT64_MAX
    // stands for no deadline and becomes -1.
    lane->timer_ns = deadline_ns == INT64_MAX ? -1 : since_start > 0 ? since_start : 0;
    lane->timer_mask = mask;
}

const char* TraceMisuseLine()
{
    return g_misuse;
}

bool TraceStepped()
{
    return g_stepped;
}

void TraceMisuse(const char* call, const char* task, const char* what)
{
    // The first misuse wins: a line already present blocks later ones. The instant carries no
    // text, as the line is read through TraceMisuseLine.
    if (!Tracing() || g_misuse[0])
        return;
    snprintf(g_misuse, sizeof g_misuse, "%s in task \"%s\": %s", call, task, what);
    TraceInstantSlow(TraceInstant::Misuse, nullptr);
}

} // namespace hosted::detail
