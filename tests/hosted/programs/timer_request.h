// For the child programs: one timer.device request of the calling task
// on a reply port of its own, and the system time in microseconds.
#ifndef QOR_TESTS_HOSTED_PROGRAMS_TIMER_REQUEST_H
#define QOR_TESTS_HOSTED_PROGRAMS_TIMER_REQUEST_H

#include <proto/exec.h>
#include <proto/timer.h>
#include <devices/timer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Owns a reply port, a timer.device request that replies to it and the device's interface, taken
// in the constructor and given back in the destructor. Send starts the one request, which Wait or
// End must collect before the next Send. A caller with several requests in progress waits on their
// combined Bit masks and asks Done which one has completed.
class TimerRequest
{
public:
    explicit TimerRequest(const char* port_name = nullptr)
    {
        m_Port = static_cast<MsgPort*>(IExec->AllocSysObjectTags(ASOT_PORT, TAG_DONE));
        if (!m_Port)
            Fail("no port");
        // The port keeps this pointer, not a copy, so the name must live as long as the object.
        m_Port->mp_Node.ln_Name = const_cast<char*>(port_name);
        m_Request = static_cast<timerequest*>(IExec->AllocSysObjectTags(
            ASOT_IOREQUEST, ASOIOR_Size, sizeof(timerequest), ASOIOR_ReplyPort, m_Port, TAG_DONE));
        if (!m_Request || IExec->OpenDevice(TIMERNAME, UNIT_MICROHZ, &m_Request->tr_node, 0) != 0)
            Fail("no timer.device request");
        m_Timer = static_cast<TimerIFace*>(
            IExec->GetInterface(&m_Request->tr_node.io_Device->dd_Library, "main", 1, nullptr));
        if (!m_Timer)
            Fail("no timer interface");
    }
    // Goes backwards through the constructor's steps, since the interface and the device are
    // reached through the request. A request that was sent must be collected first: nothing here
    // ends it.
    ~TimerRequest()
    {
        IExec->DropInterface(m_Timer);
        IExec->CloseDevice(&m_Request->tr_node);
        IExec->FreeSysObject(ASOT_IOREQUEST, m_Request);
        IExec->FreeSysObject(ASOT_PORT, m_Port);
    }
    TimerRequest(const TimerRequest&) = delete;
    TimerRequest& operator=(const TimerRequest&) = delete;

    // Starts a TR_ADDREQUEST of ms milliseconds.
    void Send(unsigned ms)
    {
        m_Request->tr_node.io_Command = TR_ADDREQUEST;
        m_Request->tr_time.tv_sec = ms / 1000;
        // The part below a second, in microseconds: 2250 ms gives 2 s and 250000 us.
        m_Request->tr_time.tv_usec = ms % 1000 * 1000;
        IExec->SendIO(&m_Request->tr_node);
    }
    // Waits ms milliseconds.
    void Wait(unsigned ms)
    {
        Send(ms);
        IExec->WaitIO(&m_Request->tr_node);
    }
    // Ends a request still in progress, and collects it.
    void End()
    {
        IExec->AbortIO(&m_Request->tr_node);
        IExec->WaitIO(&m_Request->tr_node);
    }
    // CheckIO leaves a completed request uncollected, so End or WaitIO must still follow.
    bool Done() { return IExec->CheckIO(&m_Request->tr_node) != nullptr; }
    IORequest* Io() { return &m_Request->tr_node; }
    uint32 Bit() const { return 1u << m_Port->mp_SigBit; }
    // GetSysTime, in microseconds.
    int64_t NowUs()
    {
        timeval t;
        m_Timer->GetSysTime(&t);
        // Widened before the multiplication, which would overflow 32 bits.
        return int64_t{t.tv_sec} * 1000000 + t.tv_usec;
    }

private:
    [[noreturn]] static void Fail(const char* what)
    {
        std::fprintf(stderr, "%s\n", what);
        std::exit(2);
    }

    MsgPort* m_Port = nullptr;
    timerequest* m_Request = nullptr;
    TimerIFace* m_Timer = nullptr;
};

#endif
