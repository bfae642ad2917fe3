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
      m_State(cIdle)
{
    m_InternalSignal = IExec->AllocSignal(-1);
    // The second semaphore lets Signal, from any task, see the state whole
    // and signal only a process that is still there.
    m_StateLock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, NULL));
}

QOR_Thread::~QOR_Thread()
{
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Wait Semaphore.\n");
    if (CurrentState() != cIdle)
        JoinProcess();
    if (m_InternalScopeLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_InternalScopeLock);
    if (m_StateLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_StateLock);
    IExec->FreeSignal(static_cast<int8>(m_InternalSignal));
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Done.\n");
}

Task* QOR_Thread::Create(const char* name, int32 pri, uint32 stack)
{
    RequireControllingTask("QOR_Thread::Create");
    if (CurrentState() != cIdle)
        return m_Task;
    // Without both semaphores the process could not be joined, and without
    // the signal bit it could not report its start: such an object never
    // starts a process.
    if (m_InternalScopeLock == NULL || m_StateLock == NULL || m_InternalSignal < 0)
        return NULL;
    if (!Launch(name, pri, stack))
        return NULL;
    // What the wait took that was meant for the caller goes back to it.
    const uint32 breaks = AwaitStart();
    if (breaks != 0)
        IExec->SetSignal(breaks, breaks);
    return m_Task;
}

void QOR_Thread::Destroy()
{
    IExec->DebugPrintF("QOR_Thread::Destroy() - Enter.\n");
    RequireControllingTask("QOR_Thread::Destroy");
    switch (CurrentState())
    {
    case cIdle:
        break;
    case cStarting: // never seen here: Create returns only once it is left
    case cUnconfirmed:
    case cRunning:
        Signal(SIGBREAKF_CTRL_C);
        JoinProcess();
        break;
    case cRefused:
    case cEnded:
        // The process ends by itself: it is not signalled, not even
        // through a derived class's Signal.
        JoinProcess();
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
    if (m_StateLock == NULL)
        return cIdle; // such an object never leaves it
    IExec->ObtainSemaphore(m_StateLock);
    const State state = m_State;
    IExec->ReleaseSemaphore(m_StateLock);
    return state;
}

bool QOR_Thread::Launch(const char* name, int32 pri, uint32 stack)
{
    // A report bit left over from an earlier process must not pass for
    // this one's report.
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
    // The report goes out under the lock: a controlling task that finds
    // the state moved on knows that the report bit is on its way.
    IExec->ObtainSemaphore(m_StateLock);
    const bool awaited = m_State == cStarting;
    m_State = accepted ? cRunning : cRefused;
    // Only a Create that still waits hears of a refusal by CTRL-E; after an
    // early return the bit alone tells a joining task that the process owns
    // the scope lock.
    uint32 sigs = 1UL << m_InternalSignal;
    if (!accepted && awaited)
        sigs |= SIGBREAKF_CTRL_E;
    if (m_Parent != NULL)
        IExec->Signal(m_Parent, sigs);
    IExec->ReleaseSemaphore(m_StateLock);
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
        uint32 sigs = IExec->Wait(report_bit | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E);
        if (sigs & report_bit)
        {
            if (CurrentState() == cRefused)
            {
                sigs &= ~SIGBREAKF_CTRL_E; // the refusal's own, raised with the report
                JoinProcess();
            }
            return taken | (sigs & ~report_bit);
        }
        // A CTRL-E alone came from another task. A CTRL-C ends the wait,
        // unless the process has reported meanwhile: then the report bit
        // is there and the next wait takes it at once.
        taken |= sigs;
        if ((sigs & SIGBREAKF_CTRL_C) && GiveUpWaiting())
            return taken;
    }
}

void QOR_Thread::JoinProcess()
{
    // After an early return of Create the process may not own the scope
    // lock yet; it raises the report bit once it does.
    if (CurrentState() == cUnconfirmed)
        IExec->Wait(1UL << m_InternalSignal);
    IExec->ObtainSemaphore(m_InternalScopeLock);
    IExec->ReleaseSemaphore(m_InternalScopeLock);
    Forget();
}

void QOR_Thread::RequireControllingTask(const char* call)
{
    // On the controlling task the test is one comparison; anything else is
    // a broken contract that would hang or leave a process running.
    Task* caller = IExec->FindTask(NULL);
    if (caller == m_Parent)
        return;
    const char* rule = caller == m_Task ? "called from the thread's own process; only its controlling task"
                                        : "called from another task; only the controlling task";
    QOR_StopOnMisuse(call, this, caller, rule, m_Parent);
}
