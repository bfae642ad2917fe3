#ifndef INTERFACES_TIMER_H
#define INTERFACES_TIMER_H
/* timer.device's "main" interface: IExec->GetInterface(base, "main", 1, NULL)
   on the device base of an opened timer request. */

#include <exec/interfaces.h>
#include <devices/timer.h>

struct TimerIFace : Interface
{
    /* The system time now; unique and increasing from one call to the
       next (also against TR_GETSYSTIME and other tasks' calls). */
    void GetSysTime(struct timeval* dest);
    void AddTime(struct timeval* dest, const struct timeval* src);
    void SubTime(struct timeval* dest, const struct timeval* src);
    /* 0 when equal, -1 when a is later than b, +1 when a is earlier. */
    int32 CmpTime(const struct timeval* a, const struct timeval* b);
    /* Fills dest with the E-clock's count now and returns its rate, in
       ticks per second. The count only grows; the stand-in's rate is
       25,000,000 (the platform's depends on the machine: use the rate
       returned, never a constant). */
    uint32 ReadEClock(struct EClockVal* dest);
};

#endif
