#ifndef HOSTED_INTERNAL_H
#define HOSTED_INTERNAL_H
/* Private internals of the hosted stand-in.

   How the system is simulated: every task is a host thread. A process made
   by CreateNewProc is a pthread with its own Process record, running on a
   reused stack of the stand-in's (process_stacks.h); any other thread
   (main before start-up, gtest's threads, std::thread) is adopted as a
   task on its first call. The calling task is a thread_local
   pointer. A task's 32 signals are one wait object: an atomic word of
   received signals that doubles as a futex, and the mask it waits for, so
   that Signal from any thread sleeps or wakes nobody needlessly. Ports and
   semaphores are built on small futex locks; nothing of that allocates.
   Exec's list operations run on the records' own links, as on the platform.

   What is not simulated: task priorities (stored in ln_Pri, but the host
   schedules), Forbid/Permit and interrupts, exceptions and traps
   (tc_SigExcept), software-interrupt ports (PA_SOFTINT), memory lists,
   the platform's memory protection, and the received and wait words of the
   Task record (tc_SigRecvd and tc_SigWait stay 0: the wait object holds
   them). tc_SigAlloc is kept, written only by the owning task.

   Every name here is for the stand-in's own sources; tests use only the
   headers under hosted/include. Callable from any thread unless a comment
   says otherwise. */

#include <exec/tasks.h>
#include <exec/ports.h>
#include <exec/semaphores.h>
#include <exec/io.h>
#include <exec/interfaces.h>
#include <dos/dosextens.h>
#include <hosted/faults.h>

#include <atomic>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace hosted::detail {

enum class Resource { Signal, Port, Semaphore, IORequest, DeviceOpen, LibraryOpen, Interface, String };
constexpr int kResourceKinds = 8;

/* ---- Failure ---------------------------------------------------------- */

/* Stops the program: writes "<call>(<object>) in task "<name>": <what>" on
   standard error in one write and aborts. For misuse of the API. */
[[noreturn]] void Fatal(const char* call, const void* object, const char* what);
/* The same with a printf-formatted description. */
[[noreturn]] void FatalF(const char* call, const void* object, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/* A host call that cannot fail in a sound program failed: names the call
   and errno (or the error number given) and aborts. */
[[noreturn]] void FatalHost(const char* host_call, int error);

/* Writes all of text to fd, in as few writes as fd takes: goes on after a
   partial write or EINTR, and waits for room on a non-blocking descriptor
   (EAGAIN). False when fd fails; the rest is dropped. Allocates nothing and
   is async-signal-safe. Callers that must not mix their text with other
   tasks' hold a lock of their own around it. */
bool WriteAll(int fd, const char* text, size_t length);

/* ---- Tasks ------------------------------------------------------------ */

/* The calling thread's task; adopts a thread that is not a task yet (named
   after its host thread name). Never NULL. */
Task* CurrentTask();
/* The calling thread's task, or NULL when it is none (adopts nothing). */
Task* CurrentTaskIfAny();
/* ln_Name of t, or "?" for NULL or a nameless task. */
const char* TaskName(const Task* t);
/* The process of main (start-up adopts it before main). NULL before. */
Task* MainTask();

/* The futex word of a thread. Waits while *word == expected; wakes up to
   count waiters. Spurious returns are allowed; errors other than the
   expected ones are fatal. A thread inside FutexWait counts as asleep for
   CpusToSpare. */
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected);
void FutexWake(std::atomic<uint32_t>* word, int count);
/* FutexWait until deadline_ns (CLOCK_MONOTONIC nanoseconds, positive) at
   the latest; true when it returned because that time (or a shorter
   slice of it) passed. */
bool FutexWaitUntil(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadline_ns);
/* True when more than one CPU is usable (re-checked now and then). Spins
   before sleeping happen only then. */
bool SpinWorthwhile();
/* True when a spinning thread takes no CPU from a task that could run:
   more than one CPU is usable and the tasks that are not asleep in
   FutexWait do not outnumber the usable CPUs. Threads that are no tasks
   are not seen. */
bool CpusToSpare();
/* A task record was made (+1) or its task ended (-1), for CpusToSpare. */
void CountTasks(int delta);
/* The monotonic clock in nanoseconds. */
uint64_t MonotonicNs();
/* One pause instruction of a spin loop. */
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#else
    asm volatile("" ::: "memory");
#endif
}

/* A small lock for short critical sections (port queues, semaphores'
   ownership): 0 free, 1 held, 2 held with sleepers. On a machine with
   CPUs to spare a locker spins a little, reading only, while the lock is
   merely held; once others sleep on it (2), or no CPU is free, it sleeps
   on the futex at once, in turn behind them. Allocates nothing; may be
   used in static storage (constant-initialised). Unlocking is the last
   access to the lock's memory, so the memory may be freed by whoever
   takes the lock next. */
class FutexLock
{
public:
    constexpr FutexLock() = default;
    FutexLock(const FutexLock&) = delete;
    FutexLock& operator=(const FutexLock&) = delete;

    void Lock()
    {
        uint32_t expected = 0;
        if (!m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
    }
    bool TryLock()
    {
        uint32_t expected = 0;
        return m_Word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void Unlock()
    {
        if (m_Word.exchange(0, std::memory_order_release) == 2)
            FutexWake(&m_Word, 1);
    }

private:
    void LockSlow();
    std::atomic<uint32_t> m_Word{0};
};

/* RAII holder of a FutexLock. */
class LockGuard
{
public:
    explicit LockGuard(FutexLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~LockGuard() { m_Lock.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    FutexLock& m_Lock;
};

/* Allocates signal bit n (-1: any free bit from 16 to 31) in the calling
   task, without counting a SignalAlloc fault: -1 when none is free. Counts
   the bit as held. */
int8 AllocSignalBit(int8 n);
/* Gives bit n of the calling task back; call names the API call for the
   misuse message (an unallocated or a system bit is fatal). */
void FreeSignalBit(const char* call, int8 n);

/* The stand-in's record of a task: the platform's Process first (so a
   Task* of the stand-in points at its record), then the wait object and
   the accounting. Records are never given back to the heap (see
   tasks.cpp), so a Task* stays valid memory for the program's life.
   Only a record's own task writes its Process fields after creation. */
struct TaskRecord
{
    Process process;
    /* The wait object: received signals (also the futex word) and the
       mask the task sleeps for (0 while it does not sleep). */
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> waiting{0};
    /* How often the task went to sleep in Wait: a signaller that waits for
       an answer spins only while this stays as it was at its signal (the
       task is still running). */
    std::atomic<uint32_t> sleeps{0};
    /* The low 32 bits of MonotonicNs (never 0) at the Signal that woke the
       task from its sleep, 0 when none is pending: the woken task measures
       the cost of a wake-up. 32 bits: lock-free on 32-bit hosts too. */
    std::atomic<uint32_t> woken_at{0};
    /* The CPU the task ran on when it last entered or left Wait: a spin
       for its answer on that same CPU would only keep it off the CPU. */
    std::atomic<int> cpu{-1};
    std::atomic<int32_t> held[kResourceKinds] = {};
    std::atomic<bool> ended{false};
    /* The semaphore the task waits for in ObtainSemaphore, NULL while it
       waits for none; for the task report (task_report.h). */
    std::atomic<SignalSemaphore*> obtaining{nullptr};
    bool is_process = false;  /* made by CreateNewProc or start-up */
    bool is_child = false;    /* NP_Child: its end is waited for */
    TaskRecord* parent = nullptr;
    int live_children = 0;    /* NP_Child processes still running; under the task lock */
    char* name = nullptr;     /* malloc'd copy; ln_Name points here */
    void (*entry)() = nullptr; /* NP_Entry of a process */
    TaskRecord* next_all = nullptr; /* every record ever made, under the task lock */
};

inline TaskRecord* RecordOf(Task* t) { return reinterpret_cast<TaskRecord*>(t); }
inline Task* TaskOf(TaskRecord* r) { return &r->process.pr_Task; }

/* A fresh record for a new task named name (copied), type NT_TASK or
   NT_PROCESS, registered for FindTask. Allocates. */
TaskRecord* NewTaskRecord(const char* name, uint8 type);
/* Gives record a new name (copied) and node type (the adoption of main). */
void RenameTask(TaskRecord* record, const char* name, uint8 type);
/* The calling thread becomes record's task. */
void SetCurrentTask(TaskRecord* record);
/* The task of record has ended: FindTask no longer finds it; its record
   stays readable (and signalable) for good. Wakes whoever waits for
   child processes. */
void EndTask(TaskRecord* record);
/* Calls fn for every record ever made, under the task lock (fn must not
   call back into the task registry). */
void ForEachTask(void (*fn)(TaskRecord* record, void* context), void* context);

/* child (NP_Child) keeps parent and the program's end waiting until it
   ends or is unmarked (its thread could not be started). */
void MarkChild(TaskRecord* child, TaskRecord* parent);
void UnmarkChild(TaskRecord* child);
/* Blocks until record's NP_Child processes have ended. */
void WaitForChildrenOf(TaskRecord* record);
/* Blocks until every NP_Child process of the program has ended, except
   the caller (the program's end). */
void WaitForChildProcesses();

/* ---- Faults ----------------------------------------------------------- */

/* Counts one call of that kind; true: fail it now (the armed one). */
bool ShouldFail(hosted::Fault kind);
/* Arms the faults of QOR_HOSTED_FAULTS; a malformed setting ends the
   program with one line on standard error and exit status 2. Called once
   by start-up. */
void ArmFaultsFromEnvironment();

/* ---- Accounting ------------------------------------------------------- */


/* Adds delta to what task holds of kind (for HeldBy and the exit report).
   Allocates nothing. */
void Account(Resource kind, Task* task, int delta);
/* Writes the report of what is still held to standard error, if anything
   is; returns true when something was reported. Called at the program's
   end. */
bool ReportHoldings();

/* ---- Ports and messages ----------------------------------------------- */

/* Links of Exec's lists, shared by the IExec members and the stand-in. */
void ListInit(List* list);
void ListAddTail(List* list, Node* node);
Node* ListRemHead(List* list);
void ListRemove(Node* node);
/* Moves every node of from to the tail of to; from is empty afterwards. */
void ListAppendAll(List* to, List* from);

/* What AllocSysObject makes of a port: the platform's record, then the
   stand-in's check word and two locks. `lock` is the senders': it guards
   the tail of mp_MsgList and every change of the list's last node.
   `take_lock` is the takers' (GetMsg, WaitPort, WaitIO), on a cache line
   apart: a taker removes a head that is not the last node under it
   alone, so a receiver does not queue behind its senders (see ports.cpp).
   When both are needed, take_lock comes first. Exec's port calls take
   only such ports. A sender's whole part in the port, its signal
   included, happens under `lock`, so whoever has taken and given back
   that lock after the last PutMsg may free the port. */
constexpr uint32 kPortMagic = 0x504f5254u;
struct PortRecord
{
    MsgPort port;
    uint32 magic = kPortMagic;
    FutexLock lock;
    /* Keeps take_lock off the senders' cache lines. */
    unsigned char separation[64] = {};
    FutexLock take_lock;
};
/* The record of port, or death naming call when port is not a live port
   made by AllocSysObject. */
PortRecord* PortRecordOf(const char* call, MsgPort* port);

/* What AllocSysObject makes of a semaphore: the platform's record, then
   the check word, the lock that the owner holds and the owner, read by
   other tasks for the misuse checks. ss_Owner and ss_NestCount are kept
   as on the platform, written only by the owner. */
constexpr uint32 kSemaphoreMagic = 0x53454d41u;
struct SemaphoreRecord
{
    SignalSemaphore semaphore;
    uint32 magic = kSemaphoreMagic;
    FutexLock lock;
    std::atomic<Task*> owner{nullptr};
};
SemaphoreRecord* SemaphoreRecordOf(const char* call, SignalSemaphore* semaphore);

/* Signals task with mask from any thread (IExec->Signal without the
   interface). */
void SignalTask(Task* task, uint32 mask);
/* SignalTask in two steps, for a caller that holds a lock the woken task
   may need: PostSignal turns the bits on and returns the record whose
   task must be woken (NULL when none), and WakeTask, called after the
   lock is given back, wakes it. PostSignal may skip bits already on only
   where a lock orders it after the receiver's last look (ports.cpp). */
TaskRecord* PostSignal(Task* task, uint32 mask, bool skip_if_on);
void WakeTask(TaskRecord* record);

/* Queues message at port and signals the port's task. type is the node
   type the message gets (NT_MESSAGE, NT_REPLYMSG), stored with release
   order after the message is linked, so that a task that reads it with
   acquire order (CheckIO) also sees everything written before. */
void QueueMessage(const char* call, MsgPort* port, Message* message, uint8 type);
/* Removes message from port if it is still queued there (WaitIO). */
void UnqueueMessage(MsgPort* port, Message* message);

/* ln_Type read and written atomically (a request's state is its type). */
inline uint8 LoadNodeType(const Node* node)
{
    return std::atomic_ref<uint8>(const_cast<Node*>(node)->ln_Type).load(std::memory_order_acquire);
}
inline void StoreNodeType(Node* node, uint8 type)
{
    std::atomic_ref<uint8>(node->ln_Type).store(type, std::memory_order_release);
}

/* ---- System objects --------------------------------------------------- */

/* Registry of what AllocSysObject, ASPrintf and the like handed out: what
   kind each object is and which task holds it, for misuse checks and the
   accounting. Register adds an entry (it allocates); Unregister removes
   it and returns the task that holds it, or dies with a message naming
   call and object when object is not a live one of that kind. */
enum class ObjectKind : uint8 { IORequest, Port, Semaphore, String };
void RegisterObject(const void* object, ObjectKind kind, Task* holder);
Task* UnregisterObject(const char* call, const void* object, ObjectKind kind);
/* Wait's misuse check found bits of mask above the system's that task has
   not allocated: dies naming the port of another task that such a bit
   belongs to, if there is one. */
[[noreturn]] void FatalWaitForForeignSignal(Task* task, uint32 mask);

/* ---- IO --------------------------------------------------------------- */

/* Whether io is open on a device now (FreeSysObject refuses to free it). */
bool RequestIsOpen(const IORequest* io);
/* Adds a device that OpenDevice finds by its name, besides the stand-in's
   own (timer.device); for tests' drivers. The driver must outlive its
   registration; UnregisterDevice removes it (nothing may be open). */
struct DeviceDriver;
void RegisterDevice(DeviceDriver* driver);
void UnregisterDevice(DeviceDriver* driver);
/* The "main" interface of the device whose base is base; NULL when base
   is no device's. */
struct Interface* DeviceInterface(const struct Library* base);

/* ---- Formatting -------------------------------------------------------- */

/* vsnprintf into buf; when the text does not fit, into a malloc'd block
   stored in *heap (the caller frees it). Returns the text and its length
   in *length; NULL on an encoding error. */
const char* FormatText(char* buf, size_t size, char** heap, size_t* length, const char* format, va_list args);

} // namespace hosted::detail

#endif
