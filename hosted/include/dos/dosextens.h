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

#include <exec/pack_end.h>

#endif
