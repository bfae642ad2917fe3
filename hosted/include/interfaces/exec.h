#ifndef INTERFACES_EXEC_H
#define INTERFACES_EXEC_H
/* Exec's "main" interface, reached through the global IExec
   (proto/exec.h). Callable from any task unless a function says
   otherwise. */

#include <exec/types.h>
#include <exec/interfaces.h>
#include <exec/lists.h>
#include <exec/ports.h>
#include <exec/tasks.h>
#include <exec/semaphores.h>
#include <exec/io.h>
#include <exec/exectags.h>
#include <hosted/tag_args.h>

struct ExecIFace : Interface
{
    /* Tasks and signals. AllocSignal, FreeSignal, Wait and SetSignal act on
       the calling task; Signal on any task. */
    struct Task* FindTask(CONST_STRPTR name);
    int8 AllocSignal(int8 signalNum);
    void FreeSignal(int8 signalNum);
    void Signal(struct Task* task, uint32 signalSet);
    uint32 Wait(uint32 signalSet);
    uint32 SetSignal(uint32 newSignals, uint32 signalSet);

    /* Signal semaphores. */
    void ObtainSemaphore(struct SignalSemaphore* semaphore);
    void ReleaseSemaphore(struct SignalSemaphore* semaphore);
    uint32 AttemptSemaphore(struct SignalSemaphore* semaphore);

    /* Lists. Not locked: the owner of a list serialises its use. */
    void NewList(struct List* list);
    void AddHead(struct List* list, struct Node* node);
    void AddTail(struct List* list, struct Node* node);
    void Insert(struct List* list, struct Node* node, struct Node* pred);
    void Enqueue(struct List* list, struct Node* node);
    void Remove(struct Node* node);
    struct Node* RemHead(struct List* list);
    struct Node* RemTail(struct List* list);
    struct Node* FindName(struct List* list, CONST_STRPTR name);

    /* Ports and messages. */
    void PutMsg(struct MsgPort* port, struct Message* message);
    struct Message* GetMsg(struct MsgPort* port);
    void ReplyMsg(struct Message* message);
    struct Message* WaitPort(struct MsgPort* port);

    /* System objects: ASOT_PORT, ASOT_SEMAPHORE, ASOT_IOREQUEST. */
    APTR AllocSysObject(uint32 type, const struct TagItem* tags);
    template <typename... A>
    APTR AllocSysObjectTags(uint32 type, A... tags)
    {
        const auto list = hosted::MakeTags(tags...);
        return AllocSysObject(type, list.items);
    }
    void FreeSysObject(uint32 type, APTR object);

    /* Libraries and interfaces. */
    struct Library* OpenLibrary(CONST_STRPTR name, uint32 version);
    void CloseLibrary(struct Library* library);
    struct Interface* GetInterface(struct Library* library, CONST_STRPTR name, uint32 version,
                                   const struct TagItem* tags);
    void DropInterface(struct Interface* iface);

    /* Devices and IO requests. */
    int8 OpenDevice(CONST_STRPTR name, uint32 unit, struct IORequest* io, uint32 flags);
    void CloseDevice(struct IORequest* io);
    /* Starts io and returns; IOF_QUICK is cleared. */
    void SendIO(struct IORequest* io);
    /* Starts io with IOF_QUICK set and waits until it is done; returns
       io_Error. A device that completes it at once leaves IOF_QUICK set
       and replies nothing to the reply port (no message, no signal);
       otherwise IOF_QUICK is clear afterwards and the reply is taken off
       the port, as WaitIO does. */
    int8 DoIO(struct IORequest* io);
    struct IORequest* CheckIO(struct IORequest* io);
    int32 AbortIO(struct IORequest* io);
    int8 WaitIO(struct IORequest* io);

    /* Memory made by the system for the caller (utility.library's
       formatter strings). NULL does nothing. */
    void FreeVec(APTR memory);

    /* The system's debug output; each call is written whole. */
    void DebugPrintF(CONST_STRPTR format, ...) __attribute__((format(printf, 2, 3)));
};

#endif
