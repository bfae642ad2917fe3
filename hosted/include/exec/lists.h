#ifndef EXEC_LISTS_H
#define EXEC_LISTS_H
/* Doubly linked lists with a head and a tail sentinel folded into the list
   header: an empty list has lh_Head == (Node*)&lh_Tail and
   lh_TailPred == (Node*)&lh_Head. Initialise with IExec->NewList. */

#include <exec/nodes.h>

#include <exec/pack_begin.h>

struct List
{
    struct Node* lh_Head;
    struct Node* lh_Tail;
    struct Node* lh_TailPred;
    uint8 lh_Type;
    uint8 l_pad;
};

struct MinList
{
    struct MinNode* mlh_Head;
    struct MinNode* mlh_Tail;
    struct MinNode* mlh_TailPred;
};

#include <exec/pack_end.h>

#define IsListEmpty(x)    (((x)->lh_TailPred) == (struct Node*)(x))
#define IsMinListEmpty(x) (((x)->mlh_TailPred) == (struct MinNode*)(x))

#endif
