#ifndef EXEC_TASKS_H
#define EXEC_TASKS_H
/* Tasks and their signals. A task has 32 signal bits; bits 0 to 15 belong
   to the system (12 to 15 are the break signals CTRL-C to CTRL-F, see
   dos/dos.h), bits 16 to 31 are handed out by IExec->AllocSignal.
   The stand-in keeps its own state of a task (its wait object and its
   accounting) outside this record. */

#include <exec/lists.h>

#include <exec/pack_begin.h>

struct Task
{
    struct Node tc_Node;
    uint8 tc_Flags;
    uint8 tc_State;
    int8 tc_IDNestCnt;
    int8 tc_TDNestCnt;
    uint32 tc_SigAlloc;
    uint32 tc_SigWait;
    uint32 tc_SigRecvd;
    uint32 tc_SigExcept;
    uint16 tc_TrapAlloc;
    uint16 tc_TrapAble;
    APTR tc_ExceptData;
    APTR tc_ExceptCode;
    APTR tc_TrapData;
    APTR tc_TrapCode;
    APTR tc_SPReg;
    APTR tc_SPLower;
    APTR tc_SPUpper;
    void (*tc_Switch)(void);
    void (*tc_Launch)(void);
    struct List tc_MemEntry;
    APTR tc_UserData;
};

#include <exec/pack_end.h>

/* tc_State */
enum
{
    TS_INVALID = 0,
    TS_ADDED = 1,
    TS_RUN = 2,
    TS_READY = 3,
    TS_WAIT = 4,
    TS_EXCEPT = 5,
    TS_REMOVED = 6
};

/* System signals, allocated in every task. */
#define SIGB_ABORT     0
#define SIGB_CHILD     1
#define SIGB_BLIT      4
#define SIGB_SINGLE    4
#define SIGB_INTUITION 5
#define SIGB_NET       7
#define SIGB_DOS       8

#define SIGF_ABORT     (1UL << SIGB_ABORT)
#define SIGF_CHILD     (1UL << SIGB_CHILD)
#define SIGF_BLIT      (1UL << SIGB_BLIT)
#define SIGF_SINGLE    (1UL << SIGB_SINGLE)
#define SIGF_INTUITION (1UL << SIGB_INTUITION)
#define SIGF_NET       (1UL << SIGB_NET)
#define SIGF_DOS       (1UL << SIGB_DOS)

#endif
