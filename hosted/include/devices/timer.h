#ifndef DEVICES_TIMER_H
#define DEVICES_TIMER_H
/* timer.device. TR_ADDREQUEST on UNIT_WAITUNTIL waits until the system
   time reaches tr_time (an absolute time); UNIT_MICROHZ and UNIT_VBLANK
   take a relative time. System time counts from 1 January 1978.
   The E-clock units count in ticks of the E-clock, whose rate ITimer->
   ReadEClock returns: UNIT_ECLOCK waits the given number of ticks,
   UNIT_WAITECLOCK until the E-clock reaches the given count. Their time
   is an EClockVal in tr_time: ev_hi in tv_sec and ev_lo in tv_usec, each
   as an unsigned 32-bit number (set the two fields; a cast of an
   EClockVal over tr_time lines up only where both records are eight
   bytes, as on the 32-bit platform).
   The platform's C library and the host's both call their time record
   struct timeval with tv_sec and tv_usec; the host's record is used, so
   that the two never clash. It is eight bytes on the 32-bit platform. */

#include <exec/io.h>
#include <sys/time.h>

#define TIMERNAME "timer.device"

#define UNIT_MICROHZ    0
#define UNIT_VBLANK     1
#define UNIT_ECLOCK     2
#define UNIT_WAITUNTIL  3
#define UNIT_WAITECLOCK 4

#define TR_ADDREQUEST (CMD_NONSTD)
#define TR_GETSYSTIME (CMD_NONSTD + 1)
#define TR_SETSYSTIME (CMD_NONSTD + 2)

#include <exec/pack_begin.h>

struct timerequest
{
    struct IORequest tr_node;
    struct timeval tr_time;
};

/* A 64-bit count of E-clock ticks. */
struct EClockVal
{
    uint32 ev_hi;
    uint32 ev_lo;
};

#include <exec/pack_end.h>

#endif
