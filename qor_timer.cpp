// qor_timer.cpp: QOR_Timer, waits on timer.device with one reused request.
#include <qor/qor_timer.h>
#include <qor/qor_exception.h>
#include <qor/qor_misuse.h>

#include "qor_timer_texts.h"

#include <exec/exectags.h>
#include <exec/io.h>
#include <dos/dos.h>
#include <proto/exec.h>
#include <proto/timer.h>

#include <limits>

namespace {

// The file that the timer's exceptions name: the source's name without
// its directories and extension, the same on every build.
constexpr const char* cFile = "qor_timer";
constexpr int cErrUser = 0x10000;

} // namespace

QOR_Timer::QOR_Timer() : m_TimerPort(NULL), m_TimerRequest(NULL), ITimer(NULL)
{
    try
    {
        m_TimerPort = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, NULL));
        if (m_TimerPort == NULL)
            throw QOR_Exception(cFile, __LINE__, cErrUser, cTimerTexts[cTimerPortStep], NULL);

        m_TimerRequest = static_cast<timerequest*>(
            IExec->AllocSysObjectTags(ASOT_IOREQUEST, ASOIOR_ReplyPort, m_TimerPort, ASOIOR_Size,
                                      static_cast<uint32>(sizeof(timerequest)), TAG_DONE));
        if (m_TimerRequest == NULL)
            throw QOR_Exception(cFile, __LINE__, cErrUser, cTimerTexts[cTimerRequestStep], NULL);

        // The release path closes the device exactly when io_Device is set:
        // only a successful OpenDevice leaves it non-null.
        IORequest* io = &m_TimerRequest->tr_node;
        io->io_Device = NULL;
        if (IExec->OpenDevice(TIMERNAME, UNIT_WAITUNTIL, io, 0) != 0)
        {
            io->io_Device = NULL;
            throw QOR_Exception(cFile, __LINE__, cErrUser, cTimerTexts[cTimerDeviceStep], NULL);
        }

        Library* TimerBase = reinterpret_cast<Library*>(io->io_Device);
        if (TimerBase == NULL)
            throw QOR_Exception(cFile, __LINE__, cErrUser, cTimerTexts[cTimerBaseStep], NULL);

        ITimer = reinterpret_cast<TimerIFace*>(IExec->GetInterface(TimerBase, "main", 1, NULL));
        if (ITimer == NULL)
            throw QOR_Exception(cFile, __LINE__, cErrUser, cTimerTexts[cTimerInterfaceStep], NULL);
    }
    catch (...)
    {
        Release();
        throw;
    }
}

QOR_Timer::~QOR_Timer()
{
    // Its settling wait is for the port's signal, and the port it frees
    // signals the task that built the timer.
    if (m_TimerPort != NULL)
        RequireOwner("QOR_Timer::~QOR_Timer");
    Release();
}

void QOR_Timer::RequireOwner(const char* call)
{
    QOR_RequireOwnerTask(call, this, static_cast<const Task*>(m_TimerPort->mp_SigTask));
}

void QOR_Timer::Release()
{
    if (m_TimerRequest != NULL)
    {
        IORequest* io = &m_TimerRequest->tr_node;
        if (ITimer != NULL)
        {
            Sleep(1);
            if (IExec->CheckIO(io) == NULL)
                IExec->AbortIO(io);
            IExec->WaitIO(io);
            IExec->DropInterface(reinterpret_cast<Interface*>(ITimer));
        }
        if (io->io_Device != NULL)
            IExec->CloseDevice(io);
        IExec->FreeSysObject(ASOT_IOREQUEST, m_TimerRequest);
        m_TimerRequest = NULL;
    }
    if (m_TimerPort != NULL)
    {
        IExec->FreeSysObject(ASOT_PORT, m_TimerPort);
        m_TimerPort = NULL;
    }
    ITimer = NULL;
}

void QOR_Timer::Delay(uint32 ms)
{
    // As WaitWithTimeout(0, ms): without a time it returns at once.
    if (ms == 0 || m_TimerPort == NULL || m_TimerRequest == NULL)
        return;
    RequireOwner("QOR_Timer::Delay");
    Sleep(ms);
}

void QOR_Timer::Sleep(uint32 ms)
{
    // A CTRL-D pending as the delay begins ends it at once and is
    // consumed. One that arrives during the delay is consumed only when
    // it ended it before its time: one that comes with the timeout (the
    // device has replied by the time the wait ends) shortened nothing and
    // is raised again for the caller, who would otherwise never see it.
    const bool ctrl_d_before = (IExec->SetSignal(0, 0) & SIGBREAKF_CTRL_D) != 0;
    bool timed_out = false;
    const uint32 sigs = TimedWait(0, ms, &timed_out);
    if ((sigs & SIGBREAKF_CTRL_D) != 0 && timed_out && !ctrl_d_before)
        IExec->SetSignal(SIGBREAKF_CTRL_D, SIGBREAKF_CTRL_D);
}

void QOR_Timer::StartRequest(uint32 timer_bit)
{
    m_TimerRequest->tr_node.io_Command = TR_ADDREQUEST;
    struct timeval current_time;
    ITimer->GetSysTime(&current_time);
    ITimer->AddTime(&m_TimerRequest->tr_time, &current_time);
    // Where the system time has only 32 bits of seconds, the longest
    // delays would wrap around into the past: they wait until the last
    // time there is instead.
    if (m_TimerRequest->tr_time.tv_sec < current_time.tv_sec)
    {
        m_TimerRequest->tr_time.tv_sec = std::numeric_limits<decltype(current_time.tv_sec)>::max();
        m_TimerRequest->tr_time.tv_usec = 999999;
    }
    // A timer signal left from an earlier wait (a reply after an abort)
    // must not end this one.
    IExec->SetSignal(0, timer_bit);
    IExec->SendIO(&m_TimerRequest->tr_node);
}

uint32 QOR_Timer::WaitWithTimeout(uint32 sigs, uint32 ms)
{
    if (ms != 0 && m_TimerPort != NULL && m_TimerRequest != NULL)
    {
        // The port's signal wakes only the task that built the timer.
        RequireOwner("QOR_Timer::WaitWithTimeout");
        return TimedWait(sigs, ms, NULL);
    }
    // Without a time the timer takes no part: any task may wait so for
    // its own signals.
    if (sigs != 0)
        return IExec->Wait(sigs | SIGBREAKF_CTRL_D);
    return 0;
}

uint32 QOR_Timer::TimedWait(uint32 sigs, uint32 ms, bool* timed_out)
{
    // Both products wrap around in 32 bits and the wraps cancel, so
    // tv_usec is (ms % 1000) * 1000 for every ms.
    const uint32 tv_sec = ms / 1000;
    const uint32 tv_usec = ms * 1000 - tv_sec * 1000000;
    m_TimerRequest->tr_time.tv_sec = tv_sec;
    m_TimerRequest->tr_time.tv_usec = tv_usec;
    const uint32 timer_bit = 1UL << m_TimerPort->mp_SigBit;
    StartRequest(timer_bit);

    sigs = IExec->Wait(timer_bit | sigs | SIGBREAKF_CTRL_D);

    // Done: the device has replied, the time has come.
    IORequest* io = &m_TimerRequest->tr_node;
    const bool done = IExec->CheckIO(io) != NULL;
    if (timed_out != NULL)
        *timed_out = done;
    if (!done)
        IExec->AbortIO(io);
    IExec->WaitIO(io);
    return sigs;
}

void QOR_Timer::MicroDelay(double ticks)
{
    // Negative and not-a-number delays have no meaning: no wait at all.
    if (!(ticks >= 0.0))
        return;
    uint32 tv_sec;
    uint32 tv_usec;
    const double seconds = ticks / 1000.0;
    if (seconds >= 4294967296.0)
    {
        // Beyond 32 bits of seconds: the longest delay that fits.
        tv_sec = 0xFFFFFFFFUL;
        tv_usec = 999999;
    }
    else
    {
        tv_sec = static_cast<uint32>(seconds);
        // In double precision; the rounding of the two products can put
        // the difference a hair outside 0 to 999999, which is cut off.
        const double usec = ticks * 1000.0 - tv_sec * 1000000.0;
        tv_usec = usec <= 0.0 ? 0 : usec < 1000000.0 ? static_cast<uint32>(usec) : 999999;
    }
    RequireOwner("QOR_Timer::MicroDelay");
    m_TimerRequest->tr_time.tv_sec = tv_sec;
    m_TimerRequest->tr_time.tv_usec = tv_usec;
    const uint32 timer_bit = 1UL << m_TimerPort->mp_SigBit;
    StartRequest(timer_bit);
    IExec->Wait(timer_bit);
    IExec->WaitIO(&m_TimerRequest->tr_node);
}
