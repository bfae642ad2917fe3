// Devices and IO requests: OpenDevice, CloseDevice, SendIO, DoIO,
// CheckIO, AbortIO, WaitIO, generic over the DeviceDriver contract
// (device_driver.h).
//
// A request's state is its node type, read and written atomically:
// NT_MESSAGE while it is in progress (set by SendIO before the driver
// starts it), NT_REPLYMSG once CompleteIO has queued it at its reply port
// (NT_FREEMSG when it has none). CompleteIO stores the type with release
// order after linking the request, and CheckIO and WaitIO read it with
// acquire order, so whatever the device wrote (io_Error, the request's
// data) is visible to the task that sees the request done.
#include "src/schedule/scheduler.h"
#include "src/exec/misuse_stops.h"
#include "src/exec/io_devices.h"
#include "src/base/fatal.h"
#include "src/exec/task_records.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/list_links.h"
#include "src/exec/port_records.h"
#include "src/exec/device_driver.h"
#include "src/trace/trace.h"

#include <proto/exec.h>

#include <mutex>
#include <string.h>
#include <unordered_map>

namespace hosted::detail {

namespace {

// The registered devices: the stand-in's own (timer.device, registered by
// start-up first), then tests' drivers. Slots are read without a lock by
// every IO call.
constexpr int kSlots = 9;
std::atomic<DeviceDriver*> g_registered[kSlots] = {};

struct OpenRequest
{
    DeviceDriver* driver;
    Task* opener;
};

// Open requests and who opened them; guards the drivers' open counts too.
constinit std::mutex g_lock;
std::unordered_map<const IORequest*, OpenRequest>& Opens()
{
    static auto* map = new std::unordered_map<const IORequest*, OpenRequest>;
    return *map;
}

template <typename F>
DeviceDriver* FindDriver(F matches)
{
    for (auto& slot : g_registered)
        if (DeviceDriver* d = slot.load(std::memory_order_acquire); d && matches(d))
            return d;
    return nullptr;
}

// The driver io is open on, or death naming call.
DeviceDriver* DriverOf(const char* call, IORequest* io)
{
    if (!io)
        StopOnMisuse<Misuse::NoObject>(call, io, "IO request");
    Device* base = io->io_Device;
    DeviceDriver* driver = base ? FindDriver([base](DeviceDriver* d) { return d->base == base; }) : nullptr;
    if (!driver)
        StopOnMisuse<Misuse::RequestNotOnADevice>(call, io);
    return driver;
}

bool InProgress(const IORequest* io)
{
    return LoadNodeType(&io->io_Message.mn_Node) == NT_MESSAGE;
}

// The request that DoIO has handed to its driver's begin_io on this
// thread, and whether the driver completed it there (quick IO).
thread_local IORequest* t_quick_request = nullptr;
thread_local bool t_completed_quick = false;

} // namespace

void RegisterDevice(DeviceDriver* driver)
{
    for (auto& slot : g_registered)
    {
        DeviceDriver* empty = nullptr;
        if (slot.compare_exchange_strong(empty, driver, std::memory_order_acq_rel))
            return;
    }
    Fatal("RegisterDevice", driver, "too many registered devices");
}

void UnregisterDevice(DeviceDriver* driver)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const auto& [io, open] : Opens())
            if (open.driver == driver)
                Fatal("UnregisterDevice", driver, "the device is still open");
    }
    for (auto& slot : g_registered)
    {
        DeviceDriver* expected = driver;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
            return;
    }
}

Interface* DeviceInterface(const Library* base)
{
    DeviceDriver* d = FindDriver([base](DeviceDriver* x) { return x->base && &x->base->dd_Library == base; });
    return d ? d->main_interface : nullptr;
}

bool RequestIsOpen(const IORequest* io)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return Opens().count(io) != 0;
}

bool PendingDue(const IORequest* io, int64_t& due_ns)
{
    const Device* base = io->io_Device;
    const DeviceDriver* driver = base ? FindDriver([base](DeviceDriver* d) { return d->base == base; }) : nullptr;
    return driver && driver->pending_due && driver->pending_due(io, &due_ns);
}

void CompleteIO(IORequest* io)
{
    if (io == t_quick_request)
    {
        t_completed_quick = true;
        StoreNodeType(&io->io_Message.mn_Node, NT_FREEMSG);
        return;
    }
    if (MsgPort* port = io->io_Message.mn_ReplyPort)
        QueueMessage("CompleteIO", port, &io->io_Message, NT_REPLYMSG);
    else
        StoreNodeType(&io->io_Message.mn_Node, NT_FREEMSG);
}

} // namespace hosted::detail

using namespace hosted::detail;

int8 ExecIFace::OpenDevice(CONST_STRPTR name, uint32 unit, struct IORequest* io, uint32 flags)
{
    if (!io)
        StopOnMisuse<Misuse::NoObject>("OpenDevice", io, "IO request");
    io->io_Device = nullptr;
    io->io_Unit = nullptr;
    if (ShouldFail(hosted::Fault::OpenDevice))
        return io->io_Error = IOERR_OPENFAIL;
    // DeviceBase: success without a base, as a broken device would give.
    if (ShouldFail(hosted::Fault::DeviceBase))
        return io->io_Error = 0;
    DeviceDriver* driver = name ? FindDriver([name](DeviceDriver* d) { return strcmp(d->name, name) == 0; }) : nullptr;
    if (!driver)
        return io->io_Error = IOERR_OPENFAIL;
    if (io->io_Message.mn_Length < driver->request_size)
        return io->io_Error = IOERR_BADLENGTH;
    if (RequestIsOpen(io))
        StopOnMisuse<Misuse::RequestOpenedTwice>("OpenDevice", io);
    const int8 error = driver->open(io, unit, flags);
    if (error != 0)
    {
        io->io_Unit = nullptr;
        return io->io_Error = error;
    }
    Task* me = CurrentTask();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Opens()[io] = OpenRequest{driver, me};
        ++driver->base->dd_Library.lib_OpenCnt;
    }
    Account(Resource::DeviceOpen, me, +1);
    io->io_Device = driver->base;
    return io->io_Error = 0;
}

void ExecIFace::CloseDevice(struct IORequest* io)
{
    // A request whose open failed, or gave no base, has nothing to close.
    if (!io || !io->io_Device)
        return;
    OpenRequest open{};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const auto it = Opens().find(io);
        if (it == Opens().end())
            StopOnMisuse<Misuse::RequestNotOpen>("CloseDevice", io);
        if (InProgress(io))
            StopOnMisuse<Misuse::RequestClosedInProgress>("CloseDevice", io);
        open = it->second;
        Opens().erase(it);
        --open.driver->base->dd_Library.lib_OpenCnt;
    }
    open.driver->close(io);
    Account(Resource::DeviceOpen, open.opener, -1);
    io->io_Device = nullptr;
    io->io_Unit = nullptr;
}

namespace {

// Starts io on its driver, as call (SendIO or DoIO) does. With quick
// (DoIO), IOF_QUICK is set while the driver starts it, and stays set
// when the driver completed it there; otherwise it is cleared.
void StartIO(const char* call, IORequest* io, bool quick)
{
    DeviceDriver* driver = DriverOf(call, io);
    if (InProgress(io))
        StopOnMisuse<Misuse::RequestStartedInProgress>(call, io);
    io->io_Error = 0;
    StoreNodeType(&io->io_Message.mn_Node, NT_MESSAGE);
    if (!quick)
    {
        io->io_Flags &= static_cast<uint8>(~IOF_QUICK);
        driver->begin_io(io);
        return;
    }
    io->io_Flags |= IOF_QUICK;
    // A driver may start IO of its own inside begin_io.
    IORequest* const outer_request = t_quick_request;
    const bool outer_completed = t_completed_quick;
    t_quick_request = io;
    t_completed_quick = false;
    driver->begin_io(io);
    const bool completed = t_completed_quick;
    t_quick_request = outer_request;
    t_completed_quick = outer_completed;
    if (!completed)
        io->io_Flags &= static_cast<uint8>(~IOF_QUICK);
}

} // namespace

void ExecIFace::SendIO(struct IORequest* io)
{
    StartIO("SendIO", io, false);
    SwitchPoint(SwitchAt::SendIO);
}

namespace {

// WaitIO's work, ending at the switch point at: WaitIO's own, or DoIO's,
// whose end it is. Misuse is WaitIO's either way, as DoIO is SendIO and
// WaitIO.
int8 WaitIOEndingAt(ExecIFace& exec, struct IORequest* io, SwitchAt at)
{
    if (!io)
        StopOnMisuse<Misuse::NoObject>("WaitIO", io, "IO request");
    MsgPort* port = io->io_Message.mn_ReplyPort;
    if (InProgress(io))
    {
        if (!port)
            StopOnMisuse<Misuse::WaitIOWithoutAReplyPort>("WaitIO", io);
        if (port->mp_SigTask != CurrentTask())
            StopOnMisuse<Misuse::WaitIOOnAnotherTasksPort>("WaitIO", io,
                                                           TaskName(static_cast<Task*>(port->mp_SigTask)));
        const uint32 mask = 1u << (port->mp_SigBit & 31);
        while (InProgress(io))
        {
            TraceWaitNote(EntryOf(at).name, port, port->mp_Node.ln_Name);
            exec.Wait(mask);
        }
    }
    if (port && LoadNodeType(&io->io_Message.mn_Node) == NT_REPLYMSG)
        UnqueueMessage(port, &io->io_Message);
    SwitchPoint(at);
    return io->io_Error;
}

} // namespace

int8 ExecIFace::DoIO(struct IORequest* io)
{
    StartIO("DoIO", io, true);
    // DoIO starts as SendIO does, with SendIO's switch point, and ends at
    // its own once the request is done.
    SwitchPoint(SwitchAt::SendIO);
    return WaitIOEndingAt(*this, io, SwitchAt::DoIO);
}

struct IORequest* ExecIFace::CheckIO(struct IORequest* io)
{
    if (!io)
        StopOnMisuse<Misuse::NoObject>("CheckIO", io, "IO request");
    // A task that polls its request lets others (the one to complete it)
    // run between looks.
    SwitchPoint(SwitchAt::CheckIO);
    return InProgress(io) ? nullptr : io;
}

int32 ExecIFace::AbortIO(struct IORequest* io)
{
    DeviceDriver* driver = DriverOf("AbortIO", io);
    // A request that is done is left alone (-1); the driver tells a pending
    // one from one it is just completing under its own lock.
    int32 result = -1;
    if (InProgress(io))
    {
        driver->abort_io(io);
        result = 0;
    }
    SwitchPoint(SwitchAt::AbortIO);
    return result;
}
int8 ExecIFace::WaitIO(struct IORequest* io)
{
    return WaitIOEndingAt(*this, io, SwitchAt::WaitIO);
}
