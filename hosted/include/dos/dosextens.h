#ifndef DOS_DOSEXTENS_H
#define DOS_DOSEXTENS_H
/* The DOS process: a task followed by DOS's own fields. */

#include <exec/tasks.h>
#include <exec/ports.h>
#include <dos/dos.h>

#include <exec/pack_begin.h>

struct Process
{
    struct Task pr_Task;
    struct MsgPort pr_MsgPort;
    uint16 pr_Flags;
    uint32 pr_StackSize;
    int32 pr_Result2;
    BPTR pr_CIS;
    BPTR pr_COS;
    uint32 pr_ProcessID;
    uint32 pr_ParentID;
};

/* Replied to its mn_ReplyPort when a process made with
   NP_NotifyOnDeathMessage ends (dos/dostags.h). The stand-in's entries
   return nothing: dm_ReturnCode is RETURN_OK, dm_Result2 the process's
   pr_Result2. */
struct DeathMessage
{
    struct Message dm_Msg;
    int32 dm_ReturnCode;
    int32 dm_Result2;
};

#include <exec/pack_end.h>

#endif
