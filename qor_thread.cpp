// qor_thread.cpp: QOR_Thread, the start-up handshake, the stop request and
// the join of a thread's DOS process.
#include <qor/qor_thread.h>

#include <exec/exectags.h>
#include <dos/dos.h>
#include <dos/dostags.h>
#include <proto/exec.h>
#include <proto/dos.h>

#include <cstdint>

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
      m_Ended(false),
      m_Report(cReportNone),
      m_ReportPending(false)
{
    m_InternalSignal = IExec->AllocSignal(-1);
    // The second semaphore lets Signal, from any task, tell a running
    // process from one that has ended, and signal only the former.
    m_StateLock = static_cast<SignalSemaphore*>(IExec->AllocSysObject(ASOT_SEMAPHORE, NULL));
}

QOR_Thread::~QOR_Thread()
{
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Wait Semaphore.\n");
    if (m_Task != NULL)
    {
        AwaitStartReport();
        Join();
    }
    if (m_InternalScopeLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_InternalScopeLock);
    if (m_StateLock != NULL)
        IExec->FreeSysObject(ASOT_SEMAPHORE, m_StateLock);
    IExec->FreeSignal(static_cast<int8>(m_InternalSignal));
    IExec->DebugPrintF("QOR_Thread::~QOR_Thread() - Done.\n");
}

Task* QOR_Thread::Create(const char* name, int32 pri, uint32 stack)
{
    if (m_Task != NULL)
        return m_Task;
    // Without both semaphores the process could not be joined, and without
    // the signal bit it could not report its start: such an object never
    // starts a process.
    if (m_InternalScopeLock == NULL || m_StateLock == NULL || m_InternalSignal < 0)
        return NULL;

    const uint32 report_bit = 1UL << m_InternalSignal;
    m_Report = cReportNone;
    m_ReportPending = false;
    // A report bit left over from an earlier process must not pass for
    // this one's report.
    IExec->SetSignal(0, report_bit);

    IExec->ObtainSemaphore(m_StateLock);
    m_Ended = false;
    Process* process = IDOS->CreateNewProcTags(
        NP_Name, name,
        NP_Entry, &QOR_Thread::EntryStub,
        NP_Priority, pri,
        NP_StackSize, stack,
        NP_Child, TRUE,
        NP_UserData, this,
        TAG_DONE);
    m_Task = process != NULL ? &process->pr_Task : NULL;
    IExec->ReleaseSemaphore(m_StateLock);
    if (m_Task == NULL)
        return NULL;

    // The process raises the report bit after it owns the scope lock, for
    // either outcome, and CTRL-E besides when it refuses; so a CTRL-E
    // without the report bit comes from another task. It is taken off by
    // the wait all the same and raised again below, so that it is not lost.
    bool foreign_ctrl_e = false;
    for (;;)
    {
        const uint32 sigs = IExec->Wait(report_bit | SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_E);
        if (sigs & report_bit)
        {
            if (m_Report == cReportRefused)
            {
                Join();
                IExec->ObtainSemaphore(m_StateLock);
                m_Task = NULL;
                IExec->ReleaseSemaphore(m_StateLock);
            }
            else if (sigs & SIGBREAKF_CTRL_E)
                foreign_ctrl_e = true;
            break;
        }
        if (sigs & SIGBREAKF_CTRL_E)
            foreign_ctrl_e = true;
        if (sigs & SIGBREAKF_CTRL_C)
        {
            // The process has not reported yet, and may not even own the
            // scope lock: Destroy and the destructor wait for its report
            // before they join.
            m_ReportPending = true;
            break;
        }
    }
    if (foreign_ctrl_e)
        IExec->Signal(IExec->FindTask(NULL), SIGBREAKF_CTRL_E);
    return m_Task;
}

void QOR_Thread::Destroy()
{
    IExec->DebugPrintF("QOR_Thread::Destroy() - Enter.\n");
    if (m_Task != NULL)
    {
        // A process that has ended by itself is not signalled, not even
        // through a derived class's Signal.
        if (!HasEnded())
            Signal(SIGBREAKF_CTRL_C);
        AwaitStartReport();
        Join();
        IExec->ObtainSemaphore(m_StateLock);
        m_Task = NULL;
        IExec->ReleaseSemaphore(m_StateLock);
    }
    IExec->DebugPrintF("QOR_Thread::Destroy() - Out.\n");
}

void QOR_Thread::Signal(uint32 sig)
{
    if (m_StateLock == NULL)
        return; // such an object never has a process
    // The process sets m_Ended under this lock before its last steps, so a
    // process seen here as not ended is still there while it is signalled.
    IExec->ObtainSemaphore(m_StateLock);
    if (m_Task != NULL && !m_Ended)
        IExec->Signal(m_Task, sig);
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
    TraceTask("QOR_Thread::ThreadEntry( [%s@%08x] ) - In.\n",
              "QOR_Thread::ThreadEntry( [%s@%08lx] ) - In.\n", task);

    const uint32 report_bit = 1UL << m_InternalSignal;
    if (OnEntry())
    {
        m_Report = cReportAccepted;
        if (m_Parent != NULL)
            IExec->Signal(m_Parent, report_bit);
        Run();
    }
    else
    {
        // Recorded before the signal, which makes it visible to Create.
        m_Report = cReportRefused;
        if (m_Parent != NULL)
            IExec->Signal(m_Parent, SIGBREAKF_CTRL_E | report_bit);
    }
    OnExit();

    IExec->ObtainSemaphore(m_StateLock);
    m_Ended = true;
    IExec->ReleaseSemaphore(m_StateLock);
    TraceTask("QOR_Thread::ThreadEntry( [%s@%08x] ) - Out.\n",
              "QOR_Thread::ThreadEntry( [%s@%08lx] ) - Out.\n", task);
    IExec->ReleaseSemaphore(m_InternalScopeLock); // the last use of the object
}

void QOR_Thread::AwaitStartReport()
{
    if (!m_ReportPending)
        return;
    // The report bit is raised by the process for either outcome; a refusal
    // also raises CTRL-E, which is left to this task as the refusal's signal.
    IExec->Wait(1UL << m_InternalSignal);
    m_ReportPending = false;
}

void QOR_Thread::Join()
{
    IExec->ObtainSemaphore(m_InternalScopeLock);
    IExec->ReleaseSemaphore(m_InternalScopeLock);
}

bool QOR_Thread::HasEnded()
{
    IExec->ObtainSemaphore(m_StateLock);
    const bool ended = m_Ended;
    IExec->ReleaseSemaphore(m_StateLock);
    return ended;
}
