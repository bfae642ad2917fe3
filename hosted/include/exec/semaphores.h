#ifndef EXEC_SEMAPHORES_H
#define EXEC_SEMAPHORES_H
/* Signal semaphores: exclusive ownership that nests for its owner. Made
   with IExec->AllocSysObject(ASOT_SEMAPHORE, NULL). */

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
