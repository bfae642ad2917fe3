// AllocSysObject and FreeSysObject: dispatch by type to the makers of
// ports (port_objects.cpp), semaphores (semaphore_objects.cpp) and IO
// requests (io_request_objects.cpp).
#include "src/exec/io_devices.h"
#include "src/exec/misuse_stops.h"
#include "src/exec/port_records.h"
#include "src/exec/semaphore_records.h"
#include "src/exec/task_records.h"

#include <proto/exec.h>

using namespace hosted::detail;

APTR ExecIFace::AllocSysObject(uint32 type, const struct TagItem* tags)
{
    switch (type)
    {
    case ASOT_PORT:
        return NewPort();
    case ASOT_SEMAPHORE:
        return NewSemaphore();
    case ASOT_IOREQUEST:
        return NewIORequest(tags);
    default:
        return nullptr; // a type the stand-in does not make
    }
}

void ExecIFace::FreeSysObject(uint32 type, APTR object)
{
    if (!object)
        return;
    // The caller becomes a task before anything is checked, whatever the
    // type.
    CurrentTask();
    switch (type)
    {
    case ASOT_PORT:
        FreePort(static_cast<MsgPort*>(object));
        return;
    case ASOT_SEMAPHORE:
        FreeSemaphore(static_cast<SignalSemaphore*>(object));
        return;
    case ASOT_IOREQUEST:
        FreeIORequest(static_cast<IORequest*>(object));
        return;
    default:
        StopOnMisuse<Misuse::UnknownObjectType>("FreeSysObject", object, static_cast<unsigned>(type));
    }
}
