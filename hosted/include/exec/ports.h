#ifndef EXEC_PORTS_H
#define EXEC_PORTS_H
/* Message ports and messages. A port belongs to the task it signals
   (mp_SigTask); only that task waits on it. Any task may put a message to
   a port. Messages are queued by their own mn_Node links. */

#include <exec/lists.h>

struct Task;

#include <exec/pack_begin.h>

struct MsgPort
{
    struct Node mp_Node;
    uint8 mp_Flags;
    uint8 mp_SigBit;
    APTR mp_SigTask;
    struct List mp_MsgList;
};

struct Message
{
    struct Node mn_Node;
    struct MsgPort* mn_ReplyPort;
    uint16 mn_Length;
};

#include <exec/pack_end.h>

/* mp_Flags: what the port does when a message arrives. */
enum
{
    PF_ACTION = 3,
    PA_SIGNAL = 0,
    PA_SOFTINT = 1,
    PA_IGNORE = 2
};

#endif
