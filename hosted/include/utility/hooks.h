#ifndef UTILITY_HOOKS_H
#define UTILITY_HOOKS_H
/* Call-back hooks. IUtility->CallHookPkt(hook, object, message) calls
   h_Entry(hook, object, message) in the calling task and returns its
   result; h_SubEntry and h_Data are for the entry's own use. */

#include <exec/nodes.h>

typedef uint32 (*HOOKFUNC)();

#include <exec/pack_begin.h>

struct Hook
{
    struct MinNode h_MinNode;
    HOOKFUNC h_Entry;
    HOOKFUNC h_SubEntry;
    APTR h_Data;
};

#include <exec/pack_end.h>

#endif
