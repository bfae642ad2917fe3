#ifndef HOSTED_PORT_RECORDS_H
#define HOSTED_PORT_RECORDS_H
/* Message ports as the stand-in makes them: the record behind a MsgPort,
   its making and freeing (port_objects.cpp), and the queueing that Exec's
   message calls and IO share (ports.cpp). Exec's port calls take only
   ports made here. A port signals its mp_SigTask, which alone may free
   it; any thread may queue to it. Nothing here but NewPort allocates. */

#include "futex.h"
#include "scheduler.h"

#include <exec/ports.h>

#include <stddef.h>

namespace hosted::detail {

/* What AllocSysObject makes of a port: the platform's record, then the
   stand-in's check words and the takers' lock, laid out so that a
   stream's two sides write lines of their own. Senders take no lock: a
   sender claims its place in mp_MsgList by swapping its node into
   lh_TailPred and links it there afterwards (see ports.cpp). `take_lock`
   is the takers' (GetMsg, WaitPort, WaitIO).

   On a 64-bit host the record starts a cache line, so that lh_Head (the
   takers') ends the port's first line and lh_TailPred (the senders')
   starts the second, beside the senders' check word; the takers' lock
   and check word have a third line. So a receiver that takes from a
   queue that is not nearly empty reads and writes no line that a sender
   writes, but the messages themselves. */
/* The takers' lock. Taken with one compare-and-swap and, in the default
   host mode, given back with a plain release store: an atomic exchange
   would hold GetMsg until its stores to the list (lh_Head, the next
   node's ln_Pred) have reached the other CPUs, and a receiver that takes
   message after message would wait for that each time. So nobody can
   owe a waiter a wake-up: takers rarely meet (a port has one receiver,
   as a rule), and one that finds the lock held spins a little and then
   yields its CPU until it is free. Under the one-CPU modes a yield hands
   the scheduler's CPU to nobody, so there the lock sleeps and wakes as a
   FutexLock does. Allocates nothing. */
class TakeLock
{
public:
    constexpr TakeLock() = default;
    TakeLock(const TakeLock&) = delete;
    TakeLock& operator=(const TakeLock&) = delete;

    void Lock()
    {
        uint32_t expected = 0;
        if (!m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
    }
    void Unlock()
    {
        if (OneAtATime()) [[unlikely]]
        {
            if (m_Word.exchange(0, std::memory_order_release) == 2)
                FutexWake(&m_Word, 1);
        }
        else
            m_Word.store(0, std::memory_order_release);
    }

private:
    void LockSlow();
    /* 0 free, 1 held; 2 held with sleepers (one-CPU modes only). */
    std::atomic<uint32_t> m_Word{0};
};


constexpr uint32 kPortMagic = 0x504f5254u;
constexpr size_t kCacheLine = 64;
struct alignas(kCacheLine) PortRecord
{
    MsgPort port;
    /* The senders' check word, beside lh_TailPred. */
    uint32 magic = kPortMagic;
    /* The takers' check word, beside their lock. */
    alignas(kCacheLine) uint32 take_magic = kPortMagic;
    TakeLock take_lock;
    /* The malloc block the record was made in (port_objects.cpp). */
    void* block = nullptr;
};
/* The record of port for a sender (PortRecordOf) or a taker
   (TakerRecordOf), each checking its own side's word; or death naming
   call when port is not a live port made by AllocSysObject. */
PortRecord* PortRecordOf(const char* call, MsgPort* port);
PortRecord* TakerRecordOf(const char* call, MsgPort* port);

/* AllocSysObject(ASOT_PORT) for the calling task: a port on a fresh
   signal bit of its, registered and counted; NULL when the bit, the
   memory or an injected fault says no. */
MsgPort* NewPort();
/* FreeSysObject(ASOT_PORT) by the port's own task; waits for a sender
   still at work in it (AwaitEveryLink) and dies on misuse. */
void FreePort(MsgPort* port);
/* Returns once every node claimed at port's list is linked, and with it
   every sender of a message queued there is done with the port and has
   signalled; for the port's own task. */
void AwaitEveryLink(MsgPort* port);

/* Queues message at port and signals the port's task. type is the node
   type the message gets (NT_MESSAGE, NT_REPLYMSG), stored with release
   order after the message is linked, so that a task that reads it with
   acquire order (CheckIO) also sees everything written before. */
void QueueMessage(const char* call, MsgPort* port, Message* message, uint8 type);
/* Removes message from port if it is still queued there (WaitIO). */
void UnqueueMessage(MsgPort* port, Message* message);

} // namespace hosted::detail

#endif
