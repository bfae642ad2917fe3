#ifndef QOR_QOR_TIMER_H
#define QOR_QOR_TIMER_H
/* QOR_Timer: delays and signal waits with a timeout on timer.device.

   Each timer owns a reply port, one timer request (opened on
   UNIT_WAITUNTIL, so every time it is handed is an absolute system time)
   and the device's "main" interface. The constructor acquires all three
   or throws QOR_Exception (code 65536, file "qor_timer") and leaves
   nothing behind; the destructor gives them back. Every wait refills and
   resends the one request and collects it before it returns, so no wait
   allocates and the timer is idle between calls.

   A timer belongs to the task that constructs it: its port's signal bit
   is that task's. A call that waits for that bit from another task would
   never end, and the destructor there would free that task's port: so
   these, called from any task but the one that built the timer, stop the
   program with one line naming the call, the object and both tasks
   (qor/qor_misuse.h):
   - Delay(ms) with ms > 0,
   - WaitWithTimeout(sigs, ms) with ms > 0,
   - MicroDelay(ticks) with ticks >= 0,
   - the destructor.
   The other calls do not use the timer and run in any task:
   Delay(0), WaitWithTimeout(0, 0) and a negative or not-a-number
   MicroDelay return at once, and WaitWithTimeout(sigs, 0) waits for the
   calling task's own sigs or CTRL-D. Timers share nothing; there is no
   lock. A timer is never copied. */

#include <exec/types.h>
#include <exec/ports.h>
#include <devices/timer.h>

struct TimerIFace;

class QOR_Timer
{
public:
    /* Opens port, request, device and interface in the calling task.
       Throws QOR_Exception with code 65536 and the message of the step
       that failed, after giving back what was already acquired. */
    QOR_Timer();
    /* The building task only. One timed wait of 1 ms first, a Delay(1)
       (a pending CTRL-D ends it and is consumed), then everything is
       given back. */
    virtual ~QOR_Timer();

    /* The building task only (for ms > 0). Sleeps ms milliseconds; 0
       returns at once. A CTRL-D pending as it begins, or one that ends
       the wait before the time is up, is consumed; one that arrives with
       the timeout (both there when the wait ends) or after it ended
       nothing and stays pending for the caller. */
    void Delay(uint32 ms);

    /* The building task only (for ticks >= 0). Sleeps ticks
       milliseconds, fractions to the microsecond; only the timer ends it
       (not CTRL-D, nor any other signal). 0 wakes at once through the
       device; a negative or not-a-number value returns at once; a value
       beyond 2^32 - 1 seconds waits that longest time. */
    void MicroDelay(double ticks);

    /* With ms > 0, the building task only; with ms == 0, any task.
       Blocks until one of sigs (signals of the calling task), CTRL-D or
       the timeout of ms milliseconds arrives, and returns the received
       ones among them and the timer's own bit (set when the timeout
       passed; several may be set at once). The signals returned are
       consumed. ms == 0 waits without a timeout for sigs or CTRL-D; with
       sigs == 0 as well it returns 0 at once.
       To tell the timeout: a result that holds none of sigs and not
       CTRL-D, (result & (sigs | SIGBREAKF_CTRL_D)) == 0. The timer's own
       bit is the object's, so test for what was awaited, not for it.
       Signals are bits, not counts: two of one kind that arrive before
       the call count as one. */
    uint32 WaitWithTimeout(uint32 sigs, uint32 ms);

    QOR_Timer(const QOR_Timer&) = delete;
    QOR_Timer& operator=(const QOR_Timer&) = delete;

protected:
    /* The request's reply port; its signal bit is the constructing task's. */
    MsgPort* m_TimerPort;
    /* The one request; tr_time holds the last wake-up time handed out. */
    timerequest* m_TimerRequest;
    /* The device's "main" interface. */
    TimerIFace* ITimer;

private:
    /* Gives back what the object holds, as far as it was built. */
    void Release();
    /* Sends the request for tr_time (relative) from now. */
    void StartRequest(uint32 timer_bit);
    /* Delay's wait, without the task check. */
    void Sleep(uint32 ms);
    /* The timed wait of WaitWithTimeout (ms > 0); with timed_out, also
       says whether the device had replied (the time had come) when the
       wait ended. */
    uint32 TimedWait(uint32 sigs, uint32 ms, bool* timed_out);
    /* Stops the program unless the calling task built the timer. */
    void RequireOwner(const char* call);
};

#endif
