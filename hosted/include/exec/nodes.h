#ifndef EXEC_NODES_H
#define EXEC_NODES_H
/* List nodes. A node is linked into at most one list at a time; the list
   operations of Exec (exec/lists.h) use these links and allocate nothing. */

#include <exec/types.h>

#include <exec/pack_begin.h>

struct Node
{
    struct Node* ln_Succ;
    struct Node* ln_Pred;
    uint8 ln_Type;
    int8 ln_Pri;
    STRPTR ln_Name;
};

struct MinNode
{
    struct MinNode* mln_Succ;
    struct MinNode* mln_Pred;
};

#include <exec/pack_end.h>

/* Node types (ln_Type). */
enum
{
    NT_UNKNOWN = 0,
    NT_TASK = 1,
    NT_INTERRUPT = 2,
    NT_DEVICE = 3,
    NT_MSGPORT = 4,
    NT_MESSAGE = 5,
    NT_FREEMSG = 6,
    NT_REPLYMSG = 7,
    NT_RESOURCE = 8,
    NT_LIBRARY = 9,
    NT_MEMORY = 10,
    NT_SOFTINT = 11,
    NT_FONT = 12,
    NT_PROCESS = 13,
    NT_SEMAPHORE = 14,
    NT_SIGNALSEM = 15,
    NT_BOOTNODE = 16,
    NT_KICKMEM = 17,
    NT_GRAPHICS = 18,
    NT_DEATHMESSAGE = 19,
    NT_INTERFACE = 20
};

#endif
