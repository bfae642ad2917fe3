#ifndef QOR_BENCHMARKS_PLATFORM_TWINS_H
#define QOR_BENCHMARKS_PLATFORM_TWINS_H
/* The platform's twins of the qor++ operations: the same work written by
   hand against Exec's, DOS's and timer.device's own calls, as a careful
   program for the platform does it without the library, so that the
   library's cost over the platform can be measured (on the stand-in here,
   on the platform itself with the same code). Nothing here touches
   qor++.

   - HandMsg: the platform's Message with a payload, built by hand.
   - HandProcess: a process made with CreateNewProcTags whose start and
     end are a signal handshake: the child holds a semaphore of the
     parent's for its whole life and signals the parent once it holds it;
     CTRL-C asks it to end; the parent joins by obtaining the semaphore.
   - HandServer: such a process serving HandMsg on a port of its own: a
     message with a reply port is replied, one without is added to the
     sum and deleted (its sender made it with new).

   Each object belongs to the task that built it (its controlling task),
   which alone calls its members; the child calls only what its comment
   names. */

#include "bench_support.h"

#include <exec/ports.h>
#include <exec/semaphores.h>
#include <exec/tasks.h>

namespace qor_bench {

struct HandMsg
{
    Message msg; /* first: a Message* from GetMsg is the HandMsg */
    Payload value;
};

/* Makes msg a message of value for port reply_port (NULL: none). */
void BuildHandMsg(HandMsg& msg, Payload value, MsgPort* reply_port);

class HandProcess
{
public:
    /* Allocates the start bit and the join semaphore of the controlling
       task; Ready() says whether that worked. */
    HandProcess();
    ~HandProcess();
    HandProcess(const HandProcess&) = delete;
    HandProcess& operator=(const HandProcess&) = delete;

    bool Ready() const { return m_Join != nullptr && m_StartBit >= 0; }
    /* Creates the process and blocks until it reports its start; false
       when CreateNewProcTags fails or the child refuses (Serve's false). */
    bool Start(const char* name);
    /* CTRL-C to the child, then blocks until it has let go of the join
       semaphore, its last act. After a successful Start only. */
    void Stop();

protected:
    /* The child, after it took the join semaphore: true to report a start
       and go on to Serve; false to refuse (Start returns false). */
    virtual bool Enter() { return true; }
    /* The child's life after its start report: returns once it may end;
       by default waits for CTRL-C. */
    virtual void Serve();
    /* The child, after Serve (or a refused Enter), before it lets go. */
    virtual void Leave() {}

private:
    static void Entry();

    Task* const m_Parent;
    SignalSemaphore* m_Join = nullptr;
    int8 m_StartBit = -1;
    bool m_Accepted = false; /* written by the child before its report */
    Task* m_Child = nullptr;
};

class HandServer : public HandProcess
{
public:
    /* The server's port: valid from a successful Start until Stop. */
    MsgPort* Port() const { return m_Port; }
    /* Sum of the values of the messages without a reply port; read after
       a message with one has been replied (that reply orders it). */
    Payload Sum() const { return m_Sum; }

protected:
    bool Enter() override;
    void Serve() override;
    void Leave() override;

private:
    void ServeMessages();

    MsgPort* m_Port = nullptr; /* written by the child */
    Payload m_Sum = 0;         /* written by the child */
};

} // namespace qor_bench

#endif
