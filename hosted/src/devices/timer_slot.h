#ifndef HOSTED_TIMER_DEVICE_H
#define HOSTED_TIMER_DEVICE_H
/* timer.device's record of one open request.

   OpenDevice gives every request a slot of its own, and io_Unit points at
   it (a slot begins with a Unit record), so that SendIO and AbortIO find
   it without a lookup and without allocating. Slots are pooled and never
   given back to the heap: io_Unit of a request made by copying an open
   one (the platform's way of making a second request) points at valid
   memory even after the original closed. Such a copy, recognised by the
   slot naming another request, gets a slot of its own on its first use
   (see timer_device.cpp). Every field but unit is guarded by the device's
   lock. */

#include <exec/io.h>

#include <stdint.h>

namespace hosted::detail {

struct TimerSlot
{
    Unit unit;                        /* io_Unit points here */
    IORequest* request = nullptr;     /* whose slot this is; NULL while pooled */
    uint32_t heap_index = UINT32_MAX; /* entry in the deadline heap, or kNotQueued */
    uint32_t unit_number = 0;         /* the unit it was opened on (UNIT_MICROHZ to UNIT_WAITECLOCK) */
    int64_t deadline = 0;             /* while pending: CLOCK_MONOTONIC nanoseconds */
    const void* sender = nullptr;     /* while pending: the sending thread (exec/wait_deadline.h) */
    TimerSlot* next = nullptr;        /* pool list, or the batch being completed */
};

} // namespace hosted::detail

#endif
