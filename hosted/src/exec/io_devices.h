#ifndef HOSTED_DEVICES_H
#define HOSTED_DEVICES_H
/* The devices behind Exec's IO calls (io.cpp) and the IO requests that
   AllocSysObject makes for them (io_request_objects.cpp). What a driver
   must do is in device_driver.h. Callable from any thread; the list of
   devices and of open requests is io.cpp's, under its lock. */

#include <exec/io.h>
#include <exec/interfaces.h>
#include <utility/tagitem.h>

#include <stdint.h>

namespace hosted::detail {

struct DeviceDriver;

/* Whether io is open on a device now (FreeSysObject refuses to free it). */
bool RequestIsOpen(const IORequest* io);
/* Adds a device that OpenDevice finds by its name: the stand-in's own
   (timer.device, which start-up registers) and tests' drivers. The driver
   must outlive its registration; UnregisterDevice removes it (nothing may
   be open). */
void RegisterDevice(DeviceDriver* driver);
void UnregisterDevice(DeviceDriver* driver);
/* The "main" interface of the device whose base is base; NULL when base
   is no device's. */
struct Interface* DeviceInterface(const struct Library* base);

/* The driver's pending_due (device_driver.h) for the device io is open
   on: false when there is none, or as it answers. Async-signal-safe: the
   devices are found without a lock. */
bool PendingDue(const IORequest* io, int64_t& due_ns);

/* AllocSysObject(ASOT_IOREQUEST) with its tags (ASOIOR_Size,
   ASOIOR_ReplyPort): an idle request held by the calling task; NULL on a
   bad size, no memory or an injected fault. */
IORequest* NewIORequest(const TagItem* tags);
/* FreeSysObject(ASOT_IOREQUEST); a request in progress or still open on
   its device is fatal. */
void FreeIORequest(IORequest* io);

} // namespace hosted::detail

#endif
