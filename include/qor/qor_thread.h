#ifndef QOR_QOR_THREAD_H
#define QOR_QOR_THREAD_H
/* QOR_Thread: the base of objects that run their own code in a DOS process.

   A derived class implements Run (and, where it needs them, OnEntry and
   OnExit). The task that constructs the object controls it: it calls
   Create, Destroy and the destructor. Create starts a process that runs
   OnEntry, then Run only if OnEntry returned true, then always OnExit.

   States:
     Idle      no process (m_Task NULL). Entered by construction, Destroy, a
               refused start or a failed process creation; left by Create.
     Starting  the process runs OnEntry; Create waits for its start report.
               Left by the report (Running), by a refusal (Idle, once the
               process has finished) or by a CTRL-C at the controlling task,
               which ends Create's wait early (Running, unconfirmed).
     Running   the process is in Run. Left by Destroy (Idle) or by Run
               returning by itself (Ended).
     Ended     the process has finished by itself; m_Task still names it and
               GetTask still returns it, but nothing signals it any more.
               Left by Destroy or the destructor.

   Ownership: the signal bit and both semaphores belong to the object, are
   allocated in the constructing task and reused by every process the object
   starts. The process holds m_InternalScopeLock from its first to its last
   step, so obtaining it is a join. The object must outlive its process, and
   a derived object must have its process ended (Destroy, or Run returned)
   before it is destroyed: the base destructor only waits, after the derived
   part is already gone. Nothing here throws; OnEntry, Run and OnExit must not
   let an exception escape. Trace lines go to the system's debug output. */

#include <exec/types.h>
#include <exec/tasks.h>
#include <exec/semaphores.h>

class QOR_Thread
{
public:
    /* Records the calling task as the controlling task, creates the
       semaphores and allocates the signal bit. Never fails: an object that
       lacks any of them refuses every Create. */
    QOR_Thread();

    /* Controlling task only. Waits until a process still running has ended
       by itself (it sends nothing), then frees semaphores and signal bit. */
    virtual ~QOR_Thread();

    /* Controlling task only. Starts a process named name with priority pri
       and a stack of stack bytes, and blocks until it reports how OnEntry
       went. Returns the process's task once OnEntry returned true (it may
       already be in Run), or when a CTRL-C at the calling task ended the
       wait first (that CTRL-C is consumed). Returns NULL when the object
       lacks a semaphore or its signal bit, when no process could be made,
       or when OnEntry returned false; in the last case the process has
       finished OnExit before Create returns. A CTRL-E that another task
       sends during the wait is not taken: it is raised again in the calling
       task before Create returns. With a process already there, returns it
       and starts nothing. */
    virtual Task* Create(const char* name, int32 pri, uint32 stack);

    /* Controlling task only. Asks Run to return by signalling CTRL-C
       through the virtual Signal (not when the process has already ended),
       and blocks until the process has finished OnExit. Without a process
       it only writes its two trace lines. May be called any number of
       times; Create may follow. */
    virtual void Destroy();

    /* Any task. Raises sig in the process while it runs; does nothing
       without a process or once the process has ended. Must not race with
       Create or Destroy in the controlling task. */
    virtual void Signal(uint32 sig);

    /* The process started by Create, or NULL (see the states above). */
    Task* GetTask() { return m_Task; }

    QOR_Thread(const QOR_Thread&) = delete;
    QOR_Thread& operator=(const QOR_Thread&) = delete;

protected:
    /* In the process, first. false refuses the start; whatever it set up
       is torn down by OnExit, which runs on that path too. */
    virtual bool OnEntry() { return true; }
    /* In the process, last, after Run or after a refused start. */
    virtual void OnExit() {}
    /* In the process, after a successful OnEntry. Must return when the
       process receives CTRL-C. */
    virtual void Run() = 0;

    /* The process, or NULL. Written only by Create and Destroy. */
    Task* m_Task;
    /* The controlling task; set by the constructor. Run may signal it. */
    Task* m_Parent;

private:
    /* What the process reported about OnEntry. Written by the process
       before it raises the report bit, read by the controlling task after
       its wait has received that bit (the signal orders the two). */
    enum StartReport { cReportNone, cReportAccepted, cReportRefused };

    static void EntryStub();
    void ThreadEntry();
    /* Controlling task: after a CTRL-C ended Create's wait, waits for the
       report that is still to come, so that the process owns the scope
       lock before anyone joins it. */
    void AwaitStartReport();
    void Join();
    bool HasEnded();

    /* Bit number allocated in the constructing task; -1 when none was free. */
    int32 m_InternalSignal;
    /* Held by the process for its whole run; obtaining it is a join. */
    SignalSemaphore* m_InternalScopeLock;
    /* Guards m_Ended and the writes of m_Task, so that Signal from any task
       never signals a process that has ended. Held only for a moment. */
    SignalSemaphore* m_StateLock;
    /* Set by the process, under m_StateLock, when it has finished OnExit;
       reset by Create. */
    bool m_Ended;
    /* Written by the process, see StartReport; reset by Create. */
    StartReport m_Report;
    /* Controlling task only: Create returned on CTRL-C before the report. */
    bool m_ReportPending;
};

#endif
