#ifndef QOR_TESTS_SYSTEM_TIME_H
#define QOR_TESTS_SYSTEM_TIME_H
/* For tests that make two waits fall due at one time. The system time is
   unique from one GetSysTime to the next: while virtual time stands still,
   each call gives a microsecond more than the one before, so a timer that
   counts its wait from its own GetSysTime, the next call after a test's,
   is due a microsecond after the test's time plus its wait. A helper that
   must fall due with it waits for that absolute time (WaitUntil), and
   reads no system time of its own, which would move the next call on. */

#include <qor/qor_timer.h>

#include <devices/timer.h>
#include <exec/exectags.h>
#include <interfaces/timer.h>
#include <proto/exec.h>

#include <stdint.h>

namespace qor_test {

/* A timer that reads the system time through its own interface, as its
   waits do. */
class ClockedTimer : public QOR_Timer
{
public:
    timeval Now()
    {
        timeval now;
        ITimer->GetSysTime(&now);
        return now;
    }
};

/* now plus usec, and the microsecond of the next GetSysTime. */
inline timeval AfterTheNextCall(timeval now, uint64_t usec)
{
    const uint64_t micro = static_cast<uint64_t>(now.tv_usec) + usec + 1;
    now.tv_sec += static_cast<decltype(now.tv_sec)>(micro / 1000000);
    now.tv_usec = static_cast<decltype(now.tv_usec)>(micro % 1000000);
    return now;
}

/* Blocks the calling task until the system time reaches at (timer.device's
   UNIT_WAITUNTIL), with a port and a request of its own; false when they
   could not be made. Reads no system time. */
inline bool WaitUntil(const timeval& at)
{
    MsgPort* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
    auto* request = port != NULL ? static_cast<timerequest*>(IExec->AllocSysObjectTags(
                                       ASOT_IOREQUEST, ASOIOR_ReplyPort, port, ASOIOR_Size, sizeof(timerequest), TAG_DONE))
                                 : NULL;
    const bool opened = request != NULL && IExec->OpenDevice(TIMERNAME, UNIT_WAITUNTIL, &request->tr_node, 0) == 0;
    if (opened)
    {
        request->tr_node.io_Command = TR_ADDREQUEST;
        request->tr_time = at;
        IExec->DoIO(&request->tr_node);
        IExec->CloseDevice(&request->tr_node);
    }
    if (request != NULL)
        IExec->FreeSysObject(ASOT_IOREQUEST, request);
    if (port != NULL)
        IExec->FreeSysObject(ASOT_PORT, port);
    return opened;
}

} // namespace qor_test

#endif
