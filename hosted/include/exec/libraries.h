#ifndef EXEC_LIBRARIES_H
#define EXEC_LIBRARIES_H
/* Library bases, as IExec->OpenLibrary returns them. Their functions are
   reached through interfaces (exec/interfaces.h). */

#include <exec/nodes.h>

#include <exec/pack_begin.h>

struct Library
{
    struct Node lib_Node;
    uint8 lib_Flags;
    uint8 lib_ABIVersion;
    uint16 lib_NegSize;
    uint16 lib_PosSize;
    uint16 lib_Version;
    uint16 lib_Revision;
    APTR lib_IdString;
    uint32 lib_Sum;
    uint16 lib_OpenCnt;
};

#include <exec/pack_end.h>

#endif
