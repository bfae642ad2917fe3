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

   Signals are bits, not counts: two Signal calls of one bit that arrive
   before the receiver's Wait arrive as one (as on the platform). A Run
   that answers several requests, or several workers that answer one
   controlling task, count their answers in messages (one message an
   answer, on a port) rather than in signals. A Run or a controlling task
   that waits with a QOR_Timer tells the timeout by a result that holds
   none of the awaited signals and not CTRL-D (qor/qor_timer.h).

   Which task may call what (qor/qor_misuse.h stops the program, with one
   line naming the call, the object and both tasks, exactly where a call
   would wait for a signal that only another task receives or free what
   another task uses):
   - Create: any task while the object has a process (it returns it);
     only the controlling task on an object without one, since the start
     report is a signal of that task.
   - Destroy: any task. From the thread's own process it only asks Run
     to return (see Destroy); the join is another task's.
   - The destructor: only the controlling task, as it frees that task's
     signal bit.
   - Signal, GetTask: any task.
   Create, Destroy and the destructor must not run at the same time in
   two tasks, and Signal must not race with a Destroy or the destructor
   that ends the process; either is undefined and not checked. */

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
       by itself (it sends nothing), then frees semaphores and signal bit.
       Consumes no signal of the caller's. */
    virtual ~QOR_Thread();

    /* With a process there (any state but Idle), returns it at once and
       starts nothing, in any task. Otherwise, in the controlling task
       only: starts a process named name with priority pri and a stack of
       stack bytes, and blocks until it reports how OnEntry went. Returns
       the process's task once OnEntry returned true (it may already be in
       Run), or when a CTRL-C at the calling task ended the wait first.
       That CTRL-C, and one that arrives with the report, is given back:
       raised again in the calling task before Create returns, so that the
       caller still sees the stop request (a user's Ctrl-C at start-up is
       never lost). The original Amiga library consumed it instead; a
       caller that took its return as the answer to the CTRL-C clears it
       with SetSignal(0, SIGBREAKF_CTRL_C). Returns NULL when the object
       lacks a semaphore or its signal bit, when no process could be made,
       or when OnEntry returned false while Create waited; in the last
       case the process has finished OnExit before Create returns.
       The wait takes no CTRL-E: a refusal that Create waits for is told
       by the start report and the object's state, so a CTRL-E that
       another task sends before or at any point of a start, a refused one
       included, stays pending for the caller. A refusal after Create has
       returned early (on the CTRL-C) is the one case in which the process
       signals CTRL-E to the controlling task, as its only sign: the
       controlling task may Wait for it, and Destroy still joins. */
    virtual Task* Create(const char* name, int32 pri, uint32 stack);

    /* Any task. Asks Run to return by signalling CTRL-C through the
       virtual Signal (not when the process has already ended or refused
       its start), and blocks until the process has finished OnExit.
       Consumes no signal of the caller's: if Create returned early on a
       CTRL-C and the process has not reported yet, a task other than the
       controlling one allocates a signal bit of its own for the wait and
       frees it again (with none free, the program stops). Without a
       process it only writes its two trace lines. May be called any
       number of times; Create may follow.
       From the thread's own process (in OnEntry, Run or OnExit) it does
       only what is harmless there: the virtual Signal(CTRL-C) to the
       process itself and its two trace lines. It neither joins (the
       process would wait for its own end) nor changes the state, so
       GetTask still returns the process and the controlling task's
       Destroy or destructor still joins it. Run sees the CTRL-C at its
       next Wait and returns. */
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
    /* The controlling task; set by the constructor. Run may signal it
       (one bit for one kind of news: signals do not count). */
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
           whoever joins it waits for the report, which the process raises
           in that joiner, with the joiner's bit, when it leaves this state
           (to cRunning or cRefused). Without a joiner the process raises
           no report bit, so none is left behind; a refusal from this
           state signals CTRL-E to the controlling task. */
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
       returns the CTRL-C that it took, for the caller. */
    uint32 AwaitStart();
    /* Any task, any state but cIdle: waits until the process has ended
       (for its report first while it may not own the scope lock), then
       Forget. call names the public call, for a stop. */
    void JoinProcess(const char* call);
    /* Returns the state and, with it, m_Task. */
    State CurrentState(Task** task);
    /* Stops the program when the calling task is not the controlling one;
       why says what the call would do there. */
    void RequireControllingTask(const char* call, const char* why);

    /* Bit number allocated in the constructing task; -1 when none was free. */
    int32 m_InternalSignal;
    /* Held by the process for its whole run; obtaining it is a join. */
    SignalSemaphore* m_InternalScopeLock;
    /* Guards m_State and the writes of m_Task. Held only for a moment,
       never while waiting. */
    SignalSemaphore* m_StateLock;
    /* Where the lifecycle is; see State. */
    State m_State;
    /* The task that waits for the report in cUnconfirmed (or cStarting),
       and the number of its signal bit to raise; m_Joiner is NULL when
       none waits. Written by the joiner and cleared by the process, both
       under m_StateLock. */
    Task* m_Joiner;
    int32 m_JoinerSignal;
    /* What the report said: written by the process just before it raises
       the report bit, read by Create after the bit came (the signal
       orders the two), so that Create learns of a refusal without taking
       m_StateLock again, which by then may order everything the process
       did since the report before whatever Create's caller does next. */
    bool m_StartRefused;
};

#endif
