#ifndef HOSTED_DEVICE_DRIVER_H
#define HOSTED_DEVICE_DRIVER_H
/* The contract between Exec's IO calls (OpenDevice, CloseDevice, SendIO,
   DoIO, CheckIO, AbortIO, WaitIO) and a device behind them.

   Exec owns the generic part: finding the driver by name, the fault kinds
   OpenDevice and DeviceBase, the IOERR_BADLENGTH check against
   request_size, the per-task accounting of opens, marking a request in
   progress before begin_io and collecting it in WaitIO. The driver owns
   its units, its pending requests and its "main" interface. */

#include <exec/io.h>
#include <exec/interfaces.h>

#include <stdint.h>

namespace hosted::detail {

struct DeviceDriver
{
    const char* name;          /* "timer.device" */
    uint32 request_size;       /* smallest mn_Length that OpenDevice accepts */
    Device* base;              /* set in io_Device by a successful open */
    Interface* main_interface; /* what GetInterface(base, "main", 1, ...) gives */

    /* Opens unit for io, in the opener's task: 0 (io_Unit may be set) or an
       IOERR_ value. Exec sets io_Device afterwards. */
    int8 (*open)(IORequest* io, uint32 unit, uint32 flags);
    /* Closes what open did. The request is idle. */
    void (*close)(IORequest* io);
    /* Starts io. io_Error is 0 and the request is marked in progress. The
       driver completes it exactly once, now or later, from any thread,
       with CompleteIO. Under DoIO, IOF_QUICK is set in io_Flags: a
       completion before begin_io returns, on its thread, is quick (see
       CompleteIO), and Exec clears IOF_QUICK itself when the request goes
       on, so a driver need not touch io_Flags. */
    void (*begin_io)(IORequest* io);
    /* Asks the driver to end io early: if it is still pending, the driver
       completes it with io_Error IOERR_ABORTED; if it has completed,
       nothing happens. Never waits for anything but the driver's own lock. */
    void (*abort_io)(IORequest* io);
    /* For the task report (task_report.h), and so made for a signal
       handler: when io is pending, stores when it is due, in program time
       (program_time.h; kNeverNs: never), and gives true; false when it is
       not pending or the driver's lock is held (it only tries the lock).
       Null for a driver with no deadlines. */
    bool (*pending_due)(const IORequest* io, int64_t* due_ns);
};

/* Ends io: marks it done and replies it to its mn_ReplyPort (which
   signals the port's task). A quick completion (DoIO's request, inside
   begin_io on the thread of DoIO) replies nothing, as on the platform:
   the request is done (NT_FREEMSG), IOF_QUICK stays set, the reply port
   gets no message and no signal. Callable from any thread, once per
   start. */
void CompleteIO(IORequest* io);

} // namespace hosted::detail

#endif
