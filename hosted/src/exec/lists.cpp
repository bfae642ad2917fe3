// Exec's doubly linked lists. The list header folds the head and tail
// sentinels into itself: lh_Head/lh_Tail (always NULL) form the head
// node's successor link, lh_Tail/lh_TailPred the tail node's links.
#include "src/exec/list_links.h"

#include <proto/exec.h>
#include <string.h>

namespace hosted::detail {

namespace {

Node* TailSentinel(List* list)
{
    return reinterpret_cast<Node*>(&list->lh_Tail);
}
Node* HeadSentinel(List* list)
{
    return reinterpret_cast<Node*>(&list->lh_Head);
}

// Links node after pred (pred may be the head sentinel).
void LinkAfter(Node* pred, Node* node)
{
    Node* succ = pred->ln_Succ;
    node->ln_Succ = succ;
    node->ln_Pred = pred;
    succ->ln_Pred = node;
    pred->ln_Succ = node;
}

} // namespace

void ListInit(List* list)
{
    list->lh_Head = TailSentinel(list);
    list->lh_Tail = nullptr;
    list->lh_TailPred = HeadSentinel(list);
}

void ListAddTail(List* list, Node* node)
{
    LinkAfter(list->lh_TailPred, node);
}

void ListRemove(Node* node)
{
    node->ln_Pred->ln_Succ = node->ln_Succ;
    node->ln_Succ->ln_Pred = node->ln_Pred;
}

void ListAppendAll(List* to, List* from)
{
    if (!from->lh_Head->ln_Succ)
        return;
    Node* first = from->lh_Head;
    Node* last = from->lh_TailPred;
    Node* pred = to->lh_TailPred;
    pred->ln_Succ = first;
    first->ln_Pred = pred;
    last->ln_Succ = TailSentinel(to);
    to->lh_TailPred = last;
    ListInit(from);
}

Node* ListRemHead(List* list)
{
    Node* node = list->lh_Head;
    if (!node->ln_Succ)
        return nullptr; // the tail sentinel: empty
    ListRemove(node);
    return node;
}

} // namespace hosted::detail

using namespace hosted::detail;

// The sentinels' links overlay the List record's fields; these reinterpret
// casts are how the platform's lists work (the record's layout is fixed
// for that).
void ExecIFace::NewList(struct List* list)
{
    ListInit(list);
}

void ExecIFace::AddHead(struct List* list, struct Node* node)
{
    LinkAfter(HeadSentinel(list), node);
}

void ExecIFace::AddTail(struct List* list, struct Node* node)
{
    ListAddTail(list, node);
}

void ExecIFace::Insert(struct List* list, struct Node* node, struct Node* pred)
{
    LinkAfter(pred ? pred : HeadSentinel(list), node);
}

void ExecIFace::Enqueue(struct List* list, struct Node* node)
{
    // After every node of the same or a higher priority: FIFO within one.
    Node* pred = HeadSentinel(list);
    for (Node* n = list->lh_Head; n->ln_Succ && n->ln_Pri >= node->ln_Pri; n = n->ln_Succ)
        pred = n;
    LinkAfter(pred, node);
}

void ExecIFace::Remove(struct Node* node)
{
    ListRemove(node);
}

struct Node* ExecIFace::RemHead(struct List* list)
{
    return ListRemHead(list);
}

struct Node* ExecIFace::RemTail(struct List* list)
{
    Node* node = list->lh_TailPred;
    if (!node->ln_Pred)
        return nullptr; // the head sentinel: empty
    ListRemove(node);
    return node;
}

struct Node* ExecIFace::FindName(struct List* list, CONST_STRPTR name)
{
    for (Node* n = list->lh_Head; n->ln_Succ; n = n->ln_Succ)
        if (n->ln_Name && name && strcmp(n->ln_Name, name) == 0)
            return n;
    return nullptr;
}
