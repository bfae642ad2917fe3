#ifndef INTERFACES_TIMER_H
#define INTERFACES_TIMER_H
/* timer.device's "main" interface: IExec->GetInterface(base, "main", 1, NULL)
   on the device base of an opened timer request. */

#include <exec/interfaces.h>
#include <devices/timer.h>

struct TimerIFace : Interface
{
    void GetSysTime(struct timeval* dest);
    void AddTime(struct timeval* dest, const struct timeval* src);
    void SubTime(struct timeval* dest, const struct timeval* src);
    /* 0 when equal, -1 when a is later than b, +1 when a is earlier. */
    int32 CmpTime(const struct timeval* a, const struct timeval* b);
};

#endif
