#ifndef EXEC_SEMAPHORES_H
#define EXEC_SEMAPHORES_H
/* Signal semaphores: exclusive ownership that nests for its owner. Made
   with IExec->AllocSysObject(ASOT_SEMAPHORE, NULL). Tasks that find it
   owned wait in the order they asked, each in a SemaphoreRequest of its
   own queued in ss_WaitQueue; the owner's last ReleaseSemaphore makes the
   first of them the owner at once. ss_QueueCount is -1 while the
   semaphore is free, else the owner's obtains less one plus the tasks
   that wait; the stand-in changes it atomically, so another task may
   read it with an atomic load (as a test does to see that a waiter has
   queued). The other fields are written by the owner, or under the
   semaphore's own lock, and are not for other tasks to read. */

#include <exec/lists.h>

struct Task;

#include <exec/pack_begin.h>

struct SemaphoreRequest
{
    struct MinNode sr_Link;
    struct Task* sr_Waiter;
};

struct SignalSemaphore
{
    struct Node ss_Link;
    int16 ss_NestCount;
    struct MinList ss_WaitQueue;
    struct SemaphoreRequest ss_MultipleLink;
    struct Task* ss_Owner;
    int16 ss_QueueCount;
};

#include <exec/pack_end.h>

#endif
