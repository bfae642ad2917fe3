#ifndef EXEC_EXECTAGS_H
#define EXEC_EXECTAGS_H
/* System object types for IExec->AllocSysObject and their tags. */

#include <utility/tagitem.h>

enum
{
    ASOT_IOREQUEST = 0,
    ASOT_HOOK = 1,
    ASOT_INTERRUPT = 2,
    ASOT_LIST = 3,
    ASOT_DMAENTRY = 4,
    ASOT_NODE = 5,
    ASOT_PORT = 6,
    ASOT_MESSAGE = 7,
    ASOT_SEMAPHORE = 8
};

/* ASOT_IOREQUEST: the request's size in bytes (at least that of an
   IORequest) and the port its replies go to. */
#define ASOIOR_Size      (TAG_USER + 10)
#define ASOIOR_ReplyPort (TAG_USER + 11)

#endif
