// qor_thread.cpp: QOR_Thread, the start-up handshake, the stop request and
// the join of a thread's DOS process.
#include <qor/qor_thread.h>
#include <qor/qor_misuse.h>

#include <exec/exectags.h>
#include <dos/dos.h>
#include <dos/dostags.h>
#include <proto/exec.h>
#include <proto/dos.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A task's address in a trace line, whole on any host: eight hexadecimal
// digits on the 32-bit platform, as many as the address needs (at least
// eight) where pointers are wider.
void TraceTask(const char* format32, const char* format64, const Task* task)
{
    const char* name = task->tc_Node.ln_Name != NULL ? task->tc_Node.ln_Name : "";
    if constexpr (sizeof(void*) == 4)
        IExec->DebugPrintF(format32, name, static_cast<uint32>(reinterpret_cast<uintptr_t>(task)));
    else
        IExec->DebugPrintF(format64, name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(task)));
}

} // namespace

QOR_Thread::QOR_Thread()
    : m_Task(NULL),
      m_Parent(IExec->FindTask(NULL)),
      m_InternalSignal(-1),
      m_InternalScopeLock(static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, NULL))),
      m_StateLock(NULL),
      m_State(cIdle),
      m_Joiner(NULL),
      m_JoinerSignal(-1),
      m_StartRefused(false)
{
    m_InternalSignal = IExec->AllocSignal(-1);
    // The second semaphore lets Signal, from any task, see the state whole
    // and signal only a process that is still there.
    m_StateLock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, NULL));
}

QOR_Thread::~QOR_Thread()
{
    // FreeSignal frees the bit of the calling task's number: in any other
    // task that would be someone else's bit.
    if (m_InternalSignal >= 0)
        RequireControllingTask("QOR_Thread::~QOR_Thread", "called from another task; only the controlling task, "
                                                          "whose signal bit it frees,");
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Wait Semaphore.\n");
    if (CurrentState() != cIdle)
        JoinProcess("QOR_Thread::~QOR_Thread");
    if (m_InternalScopeLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_InternalScopeLock);
    if (m_StateLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_StateLock);
    IExec->FreeSignal(static_cast<int8>(m_InternalSignal));
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Done.\n");
}

Task* QOR_Thread::Create(const char* name, int32 pri, uint32 stack)
{
    Task* task = NULL;
    if (CurrentState(&task) != cIdle)
        return task;
    // Without both semaphores the process could not be joined, and without
    // the signal bit it could not report its start: such an object never
    // starts a process.
    if (m_InternalScopeLock == NULL || m_StateLock == NULL || m_InternalSignal < 0)
        return NULL;
    RequireControllingTask("QOR_Thread::Create", "called from another task on an object without a process; only "
                                                 "the controlling task, which receives the start report,");
    if (!Launch(name, pri, stack))
        return NULL;
    // The CTRL-C that the wait took was meant for the caller: it goes back.
    const uint32 breaks = AwaitStart();
    if (breaks != 0)
        IExec->SetSignal(breaks, breaks);
    return m_Task;
}

void QOR_Thread::Destroy()
{
    IExec->DebugPrintF("QOR_Thread::Destroy() - Enter.\n");
    Task* task = NULL;
    const State state = CurrentState(&task);
    // From its own process the join would pass at once (the scope lock is
    // the process's own, and it nests) and leave the object idle while
    // the process still runs: there Destroy only asks Run to return, and
    // the join and the state stay with the controlling task's Destroy.
    if (state != cIdle && IExec->FindTask(NULL) == task)
    {
        Signal(SIGBREAKF_CTRL_C);
        IExec->DebugPrintF("QOR_Thread::Destroy() - Out.\n");
        return;
    }
    switch (state)
    {
    case cIdle:
        break;
    case cStarting: // only from another task while Create waits: undefined
    case cUnconfirmed:
    case cRunning:
        Signal(SIGBREAKF_CTRL_C);
        JoinProcess("QOR_Thread::Destroy");
        break;
    case cRefused:
    case cEnded:
        // The process ends by itself: it is not signalled, not even
        // through a derived class's Signal.
        JoinProcess("QOR_Thread::Destroy");
        break;
    }
    IExec->DebugPrintF("QOR_Thread::Destroy() - Out.\n");
}

void QOR_Thread::Signal(uint32 sig)
{
    if (m_StateLock == NULL)
        return; // such an object never has a process
    // The process leaves cRunning under this lock before its last steps,
    // so a process seen here in one of these states is still there while
    // it is signalled.
    IExec->ObtainSemaphore(m_StateLock);
    switch (m_State)
    {
    case cStarting:
    case cUnconfirmed:
    case cRunning:
        IExec->Signal(m_Task, sig);
        break;
    case cIdle:
    case cRefused:
    case cEnded:
        break;
    }
    IExec->ReleaseSemaphore(m_StateLock);
}

void QOR_Thread::EntryStub()
{
    Task* task = IExec->FindTask(NULL);
    QOR_Thread* thread_object = static_cast<QOR_Thread*>(task->tc_UserData);
    if (thread_object != NULL)
        thread_object->ThreadEntry();
}

void QOR_Thread::ThreadEntry()
{
    IExec->ObtainSemaphore(m_InternalScopeLock);
    Task* task = IExec->FindTask(NULL);
    TraceTask("QOR_Thread::ThreadEntry( [%s@%08x] ) - In.\n", "QOR_Thread::ThreadEntry( [%s@%08lx] ) - In.\n", task);
    const bool accepted = OnEntry();
    Report(accepted);
    if (accepted)
        Run();
    OnExit();
    if (accepted)
        Finished();
    TraceTask("QOR_Thread::ThreadEntry( [%s@%08x] ) - Out.\n", "QOR_Thread::ThreadEntry( [%s@%08lx] ) - Out.\n", task);
    IExec->ReleaseSemaphore(m_InternalScopeLock); // the last use of the object
}

QOR_Thread::State QOR_Thread::CurrentState()
{
    Task* task = NULL;
    return CurrentState(&task);
}

QOR_Thread::State QOR_Thread::CurrentState(Task** task)
{
    if (m_StateLock == NULL)
    {
        *task = NULL;
        return cIdle; // such an object never leaves it
    }
    IExec->ObtainSemaphore(m_StateLock);
    const State state = m_State;
    *task = m_Task;
    IExec->ReleaseSemaphore(m_StateLock);
    return state;
}

bool QOR_Thread::Launch(const char* name, int32 pri, uint32 stack)
{
    // Nothing of this object leaves its report bit raised (an early
    // start reports only to a joiner), but the bit is an ordinary signal
    // of the task: a stray one must not pass for this process's report.
    IExec->SetSignal(0, 1UL << m_InternalSignal);
    // Under the lock, so that the new process cannot report before the
    // state says that it starts.
    IExec->ObtainSemaphore(m_StateLock);
    Process* process = IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &QOR_Thread::EntryStub, NP_Priority, pri,
                                               NP_StackSize, stack, NP_Child, TRUE, NP_UserData, this, TAG_DONE);
    if (process != NULL)
    {
        m_Task = &process->pr_Task;
        m_State = cStarting;
    }
    IExec->ReleaseSemaphore(m_StateLock);
    return process != NULL;
}

bool QOR_Thread::GiveUpWaiting()
{
    IExec->ObtainSemaphore(m_StateLock);
    const bool still_starting = m_State == cStarting;
    if (still_starting)
        m_State = cUnconfirmed;
    IExec->ReleaseSemaphore(m_StateLock);
    return still_starting;
}

void QOR_Thread::Report(bool accepted)
{
    // The state moves under the lock: a task that finds it moved on knows
    // that the process owns the scope lock, and one that registered as
    // joiner before is raised by this report. The signals go out after
    // the release, so that a task they wake does not find the lock still
    // held: the woken task often runs at once (on another CPU, or in the
    // signaller's place), and its next step takes this lock. Signalled
    // after the release, each task is still there as before: a joiner
    // waits for its bit, the controlling task owns the object, and the
    // object lives on, as its join waits for the scope lock that this
    // process holds.
    Task* report_to = NULL;
    Task* refusal_to = NULL;
    Task* joiner = NULL;
    int32 joiner_bit = -1;
    IExec->ObtainSemaphore(m_StateLock);
    const bool awaited = m_State == cStarting;
    const bool returned_early = m_State == cUnconfirmed;
    m_State = accepted ? cRunning : cRefused;
    m_StartRefused = !accepted;
    // While Create waits, the refusal is told by the report bit and the
    // state alone: no CTRL-E, so that every CTRL-E that Create's caller
    // receives then is someone else's and stays with it. Once Create has
    // returned early, nothing of this object waits for the report, and
    // the CTRL-E is the one sign of the refusal that the controlling task
    // can wait for, as in the original library.
    if (awaited)
        report_to = m_Parent;
    if (returned_early && !accepted)
        refusal_to = m_Parent;
    if (m_Joiner != NULL)
    {
        joiner = m_Joiner;
        joiner_bit = m_JoinerSignal;
        m_Joiner = NULL;
    }
    const uint32 report_bit = 1UL << m_InternalSignal;
    IExec->ReleaseSemaphore(m_StateLock);
    if (report_to != NULL)
        IExec->Signal(report_to, report_bit);
    if (refusal_to != NULL)
        IExec->Signal(refusal_to, SIGBREAKF_CTRL_E);
    if (joiner != NULL)
        IExec->Signal(joiner, 1UL << joiner_bit);
}

void QOR_Thread::Finished()
{
    IExec->ObtainSemaphore(m_StateLock);
    m_State = cEnded;
    IExec->ReleaseSemaphore(m_StateLock);
}

void QOR_Thread::Forget()
{
    IExec->ObtainSemaphore(m_StateLock);
    m_Task = NULL;
    m_State = cIdle;
    IExec->ReleaseSemaphore(m_StateLock);
}

uint32 QOR_Thread::AwaitStart()
{
    const uint32 report_bit = 1UL << m_InternalSignal;
    uint32 taken = 0;
    for (;;)
    {
        const uint32 sigs = IExec->Wait(report_bit | SIGBREAKF_CTRL_C);
        taken |= sigs & SIGBREAKF_CTRL_C;
        if (sigs & report_bit)
        {
            if (m_StartRefused)
                JoinProcess("QOR_Thread::Create");
            return taken;
        }
        // A CTRL-C ends the wait, unless the process has reported
        // meanwhile: then the report bit is there, or on its way (it goes
        // out after the state moved), and the next wait takes it.
        if (GiveUpWaiting())
            return taken;
    }
}

void QOR_Thread::JoinProcess(const char* call)
{
    // Until the process has reported it may not own the scope lock yet:
    // the joiner registers a signal bit of its own for the report (the
    // controlling task its report bit, any other task one it allocates
    // here), and the process raises it as it reports.
    Task* caller = IExec->FindTask(NULL);
    const bool controlling = caller == m_Parent;
    int32 bit = -1;
    IExec->ObtainSemaphore(m_StateLock);
    const bool unconfirmed = m_State == cUnconfirmed || m_State == cStarting;
    if (unconfirmed)
    {
        bit = controlling ? m_InternalSignal : IExec->AllocSignal(-1);
        if (bit < 0)
        {
            IExec->ReleaseSemaphore(m_StateLock);
            QOR_StopOnMisuse(call, this, caller,
                             "has no free signal bit to wait for the start report with; only the controlling "
                             "task",
                             m_Parent);
        }
        m_Joiner = caller;
        m_JoinerSignal = bit;
    }
    IExec->ReleaseSemaphore(m_StateLock);
    if (unconfirmed)
    {
        IExec->Wait(1UL << bit);
        if (!controlling)
            IExec->FreeSignal(static_cast<int8>(bit));
    }
    IExec->ObtainSemaphore(m_InternalScopeLock);
    IExec->ReleaseSemaphore(m_InternalScopeLock);
    Forget();
}

void QOR_Thread::RequireControllingTask(const char* call, const char* why)
{
    // On the controlling task the test is one comparison.
    Task* caller = IExec->FindTask(NULL);
    if (caller != m_Parent)
        QOR_StopOnMisuse(call, this, caller, why, m_Parent);
}
