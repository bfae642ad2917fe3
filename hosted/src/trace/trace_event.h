#ifndef HOSTED_TRACE_EVENT_H
#define HOSTED_TRACE_EVENT_H
/* What one lane of the trace holds (trace.h): the record of an event as
   the emitting thread writes it, and the lane, the buffer of one host
   thread. Only the lane's own thread appends to it; the writer
   (trace_file.h) reads what has been published (count), from any thread,
   while the lane may still grow. Lanes are never freed. Object addresses
   are kept as keys, to pair flows and to number nameless objects, and are
   never written out. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

/* What each value is called in the file is trace_vocabulary.h's, whose
   tables the counts below check (each names its enum's last value). */
enum class TraceKind : uint8_t
{
    State,     /* the lane's task is now `state` */
    FlowStart, /* an arrow leaves here (flow, key) */
    FlowEnd,   /* an arrow of key arrives here */
    Instant,   /* `instant`, detail in name */
    LaneEnd,   /* the lane's task has ended */
    Text,      /* more of the text of the lane's instant before (name) */
};

enum class TraceState : uint8_t
{
    None,
    Running,
    Ready,
    Waiting,
};
constexpr int kTraceStates = static_cast<int>(TraceState::Waiting) + 1;

/* The arrows; a Message's or a Reply's end is the same event (a GetMsg
   takes either), which the writer pairs by the message. */
enum class TraceFlow : uint8_t
{
    Message,
    Reply,
    Signal,
    Start,
};
constexpr int kTraceFlows = static_cast<int>(TraceFlow::Start) + 1;

enum class TraceInstant : uint8_t
{
    Break,    /* name: "CTRL-E" */
    Fault,    /* name: the fault's call */
    Misuse,   /* the stop's line, kept aside (one per run) */
    Deadlock, /* the deadlock report */
    Freed,    /* a block poisoned as it is freed: key its address, aux its size */
    Crash,    /* a fatal signal, name: "SIGSEGV" */
    Quit,     /* SIGQUIT, which ends the program with the task report */
    Debug,    /* a line of DebugPrintF, name (and Text events after it): the line */
};
constexpr int kTraceInstants = static_cast<int>(TraceInstant::Debug) + 1;

/* What a wait waits on, besides its signals. */
enum class TraceObject : uint8_t
{
    None,
    Port,
    Semaphore,
    Requester, /* name: its title */
};

constexpr int kTraceNameSize = 40;
constexpr int kTraceLaneNameSize = 64;

struct TraceEvent
{
    int64_t ts_ns; /* program time since the start */
    uint64_t seq;  /* the order of emission over all lanes */
    /* FlowStart/FlowEnd: the message or task; State Waiting: the port or
       semaphore waited on; Instant Freed: the block. */
    uint64_t key;
    /* FlowEnd of a Signal: the seq of the wait it ends; a wait for a
       semaphore: its holder; a wait for signals: 1 + the deadline of the
       timer request it waits for (0: none). */
    uint64_t aux;
    const char* call; /* static text: the waiting call, a flow's call */
    uint32_t mask;    /* signals waited for, or signalled */
    TraceKind kind;
    uint8_t what; /* TraceState, TraceFlow or TraceInstant */
    TraceObject object;
    char name[kTraceNameSize]; /* port or semaphore name; the instant's detail */
};

struct TraceLane
{
    TraceLane* next = nullptr; /* every lane, newest first (trace_lanes.cpp) */
    uint32_t index = 0;        /* order of making, from 0 */
    /* Events published: the writer reads [0, count) with acquire. */
    std::atomic<uint32_t> count{0};
    /* Events not kept as the lane was full; pointer-sized like the
       emission order (trace_lanes.cpp), it stops at its largest value. */
    std::atomic<uintptr_t> dropped{0};
    /* Chunks of kTraceChunk events, made by the lane's thread as it fills
       them, published before the count that covers them. */
    std::atomic<TraceEvent*>* chunks = nullptr;
    /* The lane's own thread only. */
    TraceState state = TraceState::None;
    uint64_t wait_seq = 0;           /* seq of the current wait's event */
    const char* note_call = nullptr; /* TraceWaitNote's, for the next wait */
    uint64_t note_port = 0;
    int64_t timer_ns = -1;   /* the deadline of its last timer request, since the start */
    uint32_t timer_mask = 0; /* ... whose reply port has this signal */
    char note_name[kTraceNameSize] = {};
    /* The lane's name and its task's key: written by the lane's own
       thread, read by any under the count name_seq (odd while they are
       written), without a lock, so that a signal handler reads them too
       (trace_lanes.cpp). */
    std::atomic<uint32_t> name_seq{0};
    std::atomic<uintptr_t> name_words[kTraceLaneNameSize / sizeof(uintptr_t)] = {};
    std::atomic<uintptr_t> task{0};
};

constexpr uint32_t kTraceChunk = 256;

/* The event at index of lane (index < count). */
inline TraceEvent& TraceEventAt(TraceLane& lane, uint32_t index)
{
    return lane.chunks[index / kTraceChunk].load(std::memory_order_acquire)[index % kTraceChunk];
}

} // namespace hosted::detail

#endif
