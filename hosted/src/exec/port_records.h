#ifndef HOSTED_PORT_RECORDS_H
#define HOSTED_PORT_RECORDS_H
/* Message ports as the stand-in makes them: the record behind a MsgPort,
   its making and freeing (port_objects.cpp), and the queueing that Exec's
   message calls and IO share (ports.cpp). Exec's port calls take only
   ports made here. A port signals its mp_SigTask, which alone may free
   it; any thread may queue to it. Nothing here but NewPort allocates. */

#include "src/schedule/futex.h"

#include <exec/tasks.h>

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
/* The takers' lock, biased towards the port's own task, which is as a
   rule the only taker. The owner takes it with plain stores: it raises
   its flag and then looks at the visitors' flag, ordered by the light
   side of an asymmetric fence (asymmetric_fence.h); any other taker, a
   visitor, queues behind other visitors on a FutexLock, raises the
   visitors' flag, pays the heavy side, and waits until the owner's flag
   is down. So a receiver takes message after message without one
   read-modify-write, and a visitor costs a membarrier call. When the
   owner finds a visitor in, it lowers its flag and waits for the
   visitor to leave. Where the host has no asymmetric fence, every taker
   is a visitor. Nobody waits long: the lock is held only while a head
   is taken or looked at, and no switch of the one-CPU modes comes
   inside, so waiters spin and then yield the host's CPU. Allocates
   nothing. */
class TakeLock
{
public:
    constexpr TakeLock() = default;
    TakeLock(const TakeLock&) = delete;
    TakeLock& operator=(const TakeLock&) = delete;

    /* Set once, before the port is used: the task that takes as owner. */
    void SetOwner(const Task* owner) { m_Owner = owner; }
    /* Returns whether the caller took it as the owner; Unlock wants it. */
    bool Lock();
    void Unlock(bool as_owner)
    {
        if (as_owner)
            m_OwnerIn.store(0, std::memory_order_release);
        else
        {
            m_VisitorIn.store(0, std::memory_order_release);
            m_Visitors.Unlock();
        }
    }

private:
    const Task* m_Owner = nullptr;
    std::atomic<uint32_t> m_OwnerIn{0};
    std::atomic<uint32_t> m_VisitorIn{0};
    FutexLock m_Visitors;
};

/* Holds a TakeLock for a scope. */
class TakeGuard
{
public:
    explicit TakeGuard(TakeLock& lock) : m_Lock(lock), m_AsOwner(lock.Lock()) {}
    ~TakeGuard() { m_Lock.Unlock(m_AsOwner); }
    TakeGuard(const TakeGuard&) = delete;
    TakeGuard& operator=(const TakeGuard&) = delete;

private:
    TakeLock& m_Lock;
    const bool m_AsOwner;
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
