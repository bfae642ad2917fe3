#ifndef HOSTED_TRACE_H
#define HOSTED_TRACE_H
/* The trace's emit points: what the stand-in's calls tell the trace of a
   run (QOR_HOSTED_TRACE, trace_control.h) as they happen. Each entry is
   callable from any thread and names nothing but its own lane: the
   calling host thread's (a task, or a thread of the stand-in that wakes
   tasks, named after its host thread name until TraceName names it).

   Off (the default), each entry is one relaxed load and a return. On, an
   event is appended to the calling thread's own buffer (trace_lanes.cpp):
   no lock, no allocation but a chunk now and then, a few hundred ns at
   most; a full lane drops its events and counts them. Nothing here blocks.

   The lane's state (running, ready, waiting) changes only by its own
   thread's calls: a task records its wait before it sleeps and its run
   after, and under the one-CPU schedules the scheduler records when the
   task was readied (TraceReady with the time the waker stamped). */

#include "src/trace/trace_event.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>

namespace hosted::detail {

/* Whether a trace is being recorded: set once at start-up, before the
   first task (trace_control.h), cleared as the file is written. */
extern std::atomic<bool> g_tracing;
inline bool Tracing()
{
    return g_tracing.load(std::memory_order_relaxed);
}

/* The trace's clock: program time since the start, in ns, and under
   virtual time at least the step clock (TraceStep). For the scheduler's
   stamp of a task it readies. 0 while the trace is off. */
int64_t TraceNowNs();

void TraceNameSlow(const char* name, const void* task);
void TraceStateSlow(TraceState state, int64_t since_ns);
void TraceWaitNoteSlow(const char* call, const void* port, const char* port_name);
void TraceWaitingSlow(const char* call, uint32_t mask);
void TraceWaitingSemaphoreSlow(const void* semaphore, const char* name, const void* holder);
void TraceWaitEndedSlow(const void* task, uint32_t got);
void TraceFlowFromSlow(TraceFlow flow, const char* call, const void* key, uint32_t mask);
void TraceFlowToSlow(TraceFlow flow, const void* key);
void TraceInstantSlow(TraceInstant instant, const char* detail);
void TraceLaneEndsSlow();
void TraceFreedSlow(const void* memory, size_t bytes);
void TraceTimerSentSlow(int64_t deadline_ns, uint32_t mask);
void TraceWaitingRequesterSlow(const char* title);
void TraceDebugSlow(const char* text, size_t length);
void TraceStepSlow();

/* The most of a line of DebugPrintF that the trace keeps. */
constexpr size_t kTraceDebugMost = 512;

/* Names the calling thread's lane after its task (name copied; task the
   key by which others' events name it, NULL for none). */
inline void TraceName(const char* name, const void* task)
{
    if (Tracing()) [[unlikely]]
        TraceNameSlow(name, task);
}
/* The calling task runs from now on (nothing when it already runs). */
inline void TraceRunning()
{
    if (Tracing()) [[unlikely]]
        TraceStateSlow(TraceState::Running, -1);
}
/* The calling task was ready for the CPU since since_ns (TraceNowNs; -1:
   from now). One-CPU schedules only. */
inline void TraceReady(int64_t since_ns)
{
    if (Tracing()) [[unlikely]]
        TraceStateSlow(TraceState::Ready, since_ns);
}
/* The scheduler parks the calling task on a word: it waits from now on,
   unless a wait of a call is recorded already. */
inline void TraceBlocked()
{
    if (Tracing()) [[unlikely]]
        TraceStateSlow(TraceState::Waiting, -1);
}
/* The next wait of the calling thread is call's (WaitPort, WaitIO), on
   port (named port_name, NULL: numbered). */
inline void TraceWaitNote(const char* call, const void* port, const char* port_name)
{
    if (Tracing()) [[unlikely]]
        TraceWaitNoteSlow(call, port, port_name);
}
/* The calling task sleeps in call (Wait, or the noted call) for mask. */
inline void TraceWaiting(const char* call, uint32_t mask)
{
    if (Tracing()) [[unlikely]]
        TraceWaitingSlow(call, mask);
}
/* The calling task waits in ObtainSemaphore for semaphore, held by the
   task holder (named in the file after its lane, as read at its end: a
   task's record is not the waiter's to read). */
inline void TraceWaitingSemaphore(const void* semaphore, const char* name, const void* holder)
{
    if (Tracing()) [[unlikely]]
        TraceWaitingSemaphoreSlow(semaphore, name, holder);
}
/* The sleep of task (the caller's own) ended with the signals got: the
   end of a Signal's arrow, and the task runs. */
inline void TraceWaitEnded(const void* task, uint32_t got)
{
    if (Tracing()) [[unlikely]]
        TraceWaitEndedSlow(task, got);
}
/* An arrow leaves here by call: a message or reply queued (key: the
   message), a Signal (key: the task, mask its signals), a task made (key:
   the task). */
inline void TraceFlowFrom(TraceFlow flow, const char* call, const void* key, uint32_t mask)
{
    if (Tracing()) [[unlikely]]
        TraceFlowFromSlow(flow, call, key, mask);
}
/* The arrow of key arrives here: the message taken (flow Message, for a
   reply too), the task's first run (Start). */
inline void TraceFlowTo(TraceFlow flow, const void* key)
{
    if (Tracing()) [[unlikely]]
        TraceFlowToSlow(flow, key);
}
/* Something happened here (a break, a fault that fires, a misuse stop,
   the deadlock report), detail a name (copied) or NULL. */
inline void TraceInstantHere(TraceInstant instant, const char* detail)
{
    if (Tracing()) [[unlikely]]
        TraceInstantSlow(instant, detail);
}
/* The calling thread frees the block of bytes bytes at memory (the
   poison's observer, base/freed_poison.h): the writer names the message
   it held, if any. */
inline void TraceFreed(const void* memory, size_t bytes)
{
    if (Tracing()) [[unlikely]]
        TraceFreedSlow(memory, bytes);
}
/* The calling task waits for the answer to a requester titled title. */
inline void TraceWaitingRequester(const char* title)
{
    if (Tracing()) [[unlikely]]
        TraceWaitingRequesterSlow(title);
}
/* TraceNowNs when tracing, else 0: the scheduler's stamp of a task it
   readies. */
inline int64_t TraceStamp()
{
    return Tracing() ? TraceNowNs() : 0;
}
/* The calling task sent a timer.device request due at deadline_ns (the
   clock of program time, not since the start), whose reply port has the
   signal mask: its later waits for that signal show the deadline. */
inline void TraceTimerSent(int64_t deadline_ns, uint32_t mask)
{
    if (Tracing()) [[unlikely]]
        TraceTimerSentSlow(deadline_ns, mask);
}
/* The calling task wrote text (length bytes) with DebugPrintF: each line
   of it an instant (kTraceDebugMost bytes at most, cut on a character). */
inline void TraceDebug(const char* text, size_t length)
{
    if (Tracing()) [[unlikely]]
        TraceDebugSlow(text, length);
}
/* The scheduler took a step of a one-CPU schedule (a switch point or a
   hand-over of the CPU), under its lock. Under virtual time, where
   program time stands still while tasks run, the trace's clock then
   moves 1 ns past the step before (and never behind program time), so
   that a schedule's order shows as time; otherwise nothing. */
inline void TraceStep()
{
    if (Tracing()) [[unlikely]]
        TraceStepSlow();
}
/* The calling thread's task has ended: its lane's last span ends here. */
inline void TraceLaneEnds()
{
    if (Tracing()) [[unlikely]]
        TraceLaneEndsSlow();
}

} // namespace hosted::detail

#endif
