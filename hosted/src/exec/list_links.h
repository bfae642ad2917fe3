#ifndef HOSTED_LIST_LINKS_H
#define HOSTED_LIST_LINKS_H
/* Exec's list operations on the records' own links, shared by the IExec
   members and the stand-in, and a node's type read and written atomically.
   The lists take no lock: whoever owns a list (a port's queue under its
   locks, a task's own lists) serialises the calls on it. */

#include <exec/lists.h>

#include <atomic>

namespace hosted::detail {

void ListInit(List* list);
void ListAddTail(List* list, Node* node);
Node* ListRemHead(List* list);
void ListRemove(Node* node);
/* Moves every node of from to the tail of to; from is empty afterwards. */
void ListAppendAll(List* to, List* from);

/* The same on a MinList (a semaphore's queue of waiters): its header and
   nodes are a List's and a Node's first fields, which is all the links
   use, as on the platform. */
inline void MinListAddTail(MinList* list, MinNode* node)
{
    ListAddTail(reinterpret_cast<List*>(list), reinterpret_cast<Node*>(node));
}
inline MinNode* MinListRemHead(MinList* list)
{
    return reinterpret_cast<MinNode*>(ListRemHead(reinterpret_cast<List*>(list)));
}

/* ln_Type read and written atomically (a request's state is its type). */
inline uint8 LoadNodeType(const Node* node)
{
    return std::atomic_ref<uint8>(const_cast<Node*>(node)->ln_Type).load(std::memory_order_acquire);
}
inline void StoreNodeType(Node* node, uint8 type)
{
    std::atomic_ref<uint8>(node->ln_Type).store(type, std::memory_order_release);
}

} // namespace hosted::detail

#endif
