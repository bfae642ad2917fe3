#ifndef EXEC_INTERFACES_H
#define EXEC_INTERFACES_H
/* Interfaces: the function tables through which a library or device is
   called (IExec->Wait(...)). IExec->GetInterface returns the base record;
   callers convert it to the interface type they asked for, and give it
   back with IExec->DropInterface before closing its library or device. */

#include <exec/libraries.h>

#include <exec/pack_begin.h>

struct InterfaceData
{
    struct Node Link;
    struct Library* LibBase;
    uint32 RefCount;
    uint32 Version;
    uint32 Flags;
    uint32 CheckSum;
    uint32 PositiveSize;
    uint32 NegativeSize;
    APTR IExecPrivate;
    APTR EnvironmentVector;
    uint32 Reserved3;
    uint32 Reserved4;
};

struct Interface
{
    struct InterfaceData Data;
};

#include <exec/pack_end.h>

#endif
