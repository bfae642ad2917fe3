// Making and freeing IO requests (AllocSysObject and FreeSysObject of
// ASOT_IOREQUEST): zeroed blocks of the asked size, idle when made, never
// freed while in progress, open on a device, or queued at its reply port.
#include "src/exec/io_devices.h"
#include "src/exec/misuse_stops.h"
#include "src/base/freed_poison.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/list_links.h"
#include "src/exec/object_registry.h"
#include "src/exec/tag_lists.h"
#include "src/exec/task_records.h"

#include <proto/exec.h>

#include <stdint.h>
#include <stdlib.h>

namespace hosted::detail {

IORequest* NewIORequest(const TagItem* tags)
{
    if (ShouldFail(hosted::Fault::IORequestAlloc))
        return nullptr;
    const uintptr_t size = TagData(ASOIOR_Size, sizeof(IORequest), tags);
    // mn_Length holds the size, so it must fit 16 bits.
    if (size < sizeof(IORequest) || size > 0xFFFF)
        return nullptr;
    auto* io = static_cast<IORequest*>(calloc(1, size));
    if (!io)
        return nullptr;
    Task* me = CurrentTask();
    io->io_Message.mn_ReplyPort = reinterpret_cast<MsgPort*>(TagData(ASOIOR_ReplyPort, 0, tags));
    io->io_Message.mn_Length = static_cast<uint16>(size);
    // An idle request reads as done: CheckIO gives it, WaitIO returns at once.
    io->io_Message.mn_Node.ln_Type = NT_REPLYMSG;
    RegisterObject(io, Resource::IORequest, me);
    Account(Resource::IORequest, me, +1);
    return io;
}

void FreeIORequest(IORequest* io)
{
    Task* holder = UnregisterObject("FreeSysObject", io, Resource::IORequest);
    if (LoadNodeType(&io->io_Message.mn_Node) == NT_MESSAGE)
        StopOnMisuse<Misuse::RequestFreedInProgress>("FreeSysObject", io);
    if (RequestIsOpen(io))
        StopOnMisuse<Misuse::RequestFreedWhileOpen>("FreeSysObject", io);
    // A reply that nobody took off its port: the port's list still links
    // the block (GetMsg and WaitIO clear the links of what they take).
    if (LoadNodeType(&io->io_Message.mn_Node) == NT_REPLYMSG && io->io_Message.mn_Node.ln_Succ)
        StopOnMisuse<Misuse::RequestFreedWithItsReplyQueued>("FreeSysObject", io);
    Account(Resource::IORequest, holder, -1);
    PoisonBlock(io);
    free(io);
}

} // namespace hosted::detail
