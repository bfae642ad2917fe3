#ifndef HOSTED_TIMER_DEVICE_DRIVER_H
#define HOSTED_TIMER_DEVICE_DRIVER_H
/* timer.device, the stand-in's built-in device (timer_device.cpp says how
   it serves its requests). Start-up registers it with Exec's list of
   devices (exec/io_devices.h: RegisterDevice) before the program's static
   constructors run; it lives for good and is never unregistered. */

#include "src/exec/device_driver.h"

namespace hosted::detail {

extern DeviceDriver timer_device;

} // namespace hosted::detail

#endif
