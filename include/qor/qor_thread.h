#ifndef QOR_QOR_THREAD_H
#define QOR_QOR_THREAD_H
/* QOR_Thread: the base of objects that run their own code in a DOS process.

   A derived class implements Run (and, where it needs them, OnEntry and
   OnExit). The task that constructs the object controls it: it calls
   Create, Destroy and the destructor. Create starts a process that runs
   OnEntry, then Run only if OnEntry returned true, then always OnExit.

   The lifecycle is the one member m_State (see State below); Create,
   Destroy, the destructor and the process move it, each move in one
   function, under m_StateLock, so that Signal from any task sees a whole
   state.

   Ownership: the signal bit and both semaphores belong to the object, are
   allocated in the constructing task and reused by every process the object
   starts. The process holds m_InternalScopeLock from its first to its last
   step, so obtaining it is a join. The object must outlive its process, and
   a derived object must have its process ended (Destroy, or Run returned)
   before it is destroyed: the base destructor only waits, after the derived
   part is already gone. Nothing here throws; OnEntry, Run and OnExit must not
   let an exception escape. Trace lines go to the system's debug output.

   Checked misuse: Create or Destroy called from a task other than the
   controlling one (the thread's own process included) stops the program
   with a message on standard error that names the call, the object and
   both tasks. Calling the destructor from another task is undefined. */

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
       wait first: that CTRL-C is raised again in the calling task before
       Create returns, so that the caller still sees the stop request, and
       a refusal that follows never reaches the caller as a CTRL-E.
       Returns NULL when the object lacks a semaphore or its signal bit,
       when no process could be made, or when OnEntry returned false; in
       the last case the process has finished OnExit before Create returns.
       A CTRL-E that another task sends during the wait is raised again too
       (one that arrives together with the refusal cannot be told from the
       refusal's own). With a process already there (any state but Idle),
       returns it and starts nothing. */
    virtual Task* Create(const char* name, int32 pri, uint32 stack);

    /* Controlling task only. Asks Run to return by signalling CTRL-C
       through the virtual Signal (not when the process has already ended
       or refused its start), and blocks until the process has finished
       OnExit. Without a process it only writes its two trace lines. May be
       called any number of times; Create may follow. */
    virtual void Destroy();

    /* Any task. Raises sig in the process while it is Starting or Running;
       does nothing in any other state. */
    virtual void Signal(uint32 sig);

    /* The process started by Create, or NULL in the state Idle. */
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

    /* The process, or NULL; non-NULL exactly when m_State is not cIdle.
       Written only by the controlling task, together with m_State. */
    Task* m_Task;
    /* The controlling task; set by the constructor. Run may signal it. */
    Task* m_Parent;

private:
    enum State
    {
        /* No process. Entered by construction, Destroy, a refused start
           and a failed process creation; left by Create. */
        cIdle,
        /* The process runs OnEntry; Create waits for its report. Left by
           the report (cRunning or cRefused) or by a CTRL-C at the
           controlling task (cUnconfirmed). */
        cStarting,
        /* The process runs OnEntry, and Create has returned on a CTRL-C
           before the report. The process may not own the scope lock yet:
           whoever joins it first waits for the report bit, which the
           process raises when it leaves this state (to cRunning or
           cRefused; a refusal then sends no CTRL-E). */
        cUnconfirmed,
        /* OnEntry returned true; the process is in Run (or, after Run,
           in OnExit). Left by Destroy (cIdle) or by the process after
           OnExit (cEnded). */
        cRunning,
        /* OnEntry returned false; the process runs OnExit and ends by
           itself. Left by Create's join (cIdle), or, after an early
           return of Create, by Destroy or the destructor. */
        cRefused,
        /* Run returned and OnExit is done; m_Task still names the process
           and GetTask still returns it, but nothing signals it any more.
           Left by Destroy or the destructor. */
        cEnded
    };

    static void EntryStub();
    void ThreadEntry();

    /* The moves of m_State, each under m_StateLock. */
    State CurrentState();
    bool Launch(const char* name, int32 pri, uint32 stack); /* cIdle to cStarting */
    bool GiveUpWaiting();                                   /* cStarting to cUnconfirmed */
    void Report(bool accepted);                             /* in the process: to cRunning or cRefused */
    void Finished();                                        /* in the process: cRunning to cEnded */
    void Forget();                                          /* after the join: to cIdle */

    /* Controlling task, cStarting: waits for the report or a CTRL-C;
       returns the break signals that it took but that were not the
       process's own. */
    uint32 AwaitStart();
    /* Controlling task, any state but cIdle: waits until the process has
       ended (for its report first in cUnconfirmed), then Forget. */
    void JoinProcess();
    /* Stops the program when the calling task is not the controlling one. */
    void RequireControllingTask(const char* call);

    /* Bit number allocated in the constructing task; -1 when none was free. */
    int32 m_InternalSignal;
    /* Held by the process for its whole run; obtaining it is a join. */
    SignalSemaphore* m_InternalScopeLock;
    /* Guards m_State and the writes of m_Task. Held only for a moment,
       never while waiting. */
    SignalSemaphore* m_StateLock;
    /* Where the lifecycle is; see State. */
    State m_State;
};

#endif
