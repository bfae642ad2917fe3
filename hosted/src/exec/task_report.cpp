/* The task report (task_report.h). Everything here runs in a signal
   handler: no allocation, no stdio, no lock taken but by trying it. The
   text is gathered in a buffer on the stack and written whenever the
   buffer fills, so a report of many tasks needs no more memory than one
   of few. */

#include "src/exec/task_report.h"
#include "src/base/break_codes.h"
#include "src/exec/io_devices.h"
#include "src/exec/list_links.h"
#include "src/exec/object_registry.h"
#include "src/exec/semaphore_records.h"
#include "src/exec/task_records.h"
#include "src/base/write_all.h"
#include "src/schedule/program_time.h"

#include <devices/timer.h>
#include <dos/dos.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* How often the report tries the task lock before it gives up, and how
   long it waits between two tries. */
constexpr int kTaskLockTries = 40;
constexpr long kTaskLockPauseNs = 5000000;

/* Formats into a fixed buffer; writes it out when full and at the end. */
class ReportText
{
public:
    explicit ReportText(int fd) : m_Fd(fd) {}
    ~ReportText() { Flush(); }
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;

    ReportText& Text(const char* text)
    {
        while (*text)
            Put(*text++);
        return *this;
    }
    /* A name in double quotes, cut at 80 characters. */
    ReportText& Quoted(const char* name)
    {
        Put('"');
        for (int i = 0; name && name[i] && i < 80; ++i)
            Put(name[i]);
        return Put('"');
    }
    ReportText& Decimal(uint64_t value)
    {
        char digits[20];
        int n = 0;
        do
            digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    /* 0x and width hexadecimal digits at least. */
    ReportText& Hex(uint64_t value, int width = 1)
    {
        char digits[16];
        int n = 0;
        do
            digits[n++] = "0123456789abcdef"[value & 15];
        while ((value >>= 4) != 0 || n < width);
        Text("0x");
        while (n > 0)
            Put(digits[--n]);
        return *this;
    }
    /* Nanoseconds as seconds with three decimals, rounded to the
       millisecond; no sign (the caller words it). */
    ReportText& Seconds(uint64_t ns)
    {
        const uint64_t ms = ns / 1000000 + (ns % 1000000 >= 500000 ? 1 : 0);
        Decimal(ms / 1000).Put('.');
        for (uint64_t place = 100; place > 0; place /= 10)
            Put(static_cast<char>('0' + ms / place % 10));
        return *this;
    }
    ReportText& Address(const void* object) { return Hex(reinterpret_cast<uintptr_t>(object)); }
    ReportText& Put(char c)
    {
        if (m_Used == sizeof m_Buf)
            Flush();
        m_Buf[m_Used++] = c;
        return *this;
    }
    void Flush()
    {
        if (m_Used > 0)
            WriteAll(m_Fd, m_Buf, m_Used);
        m_Used = 0;
    }

private:
    int m_Fd;
    size_t m_Used = 0;
    char m_Buf[2048];
};

/* A task's ports that own bits it waits for. */
struct TaskPorts
{
    const Task* task;
    uint32 mask;
    const MsgPort* ports[32] = {};
    /* Per port, a timer.device request pending with it as reply port. */
    const IORequest* timer_requests[32] = {};
    int count = 0;
};

void CollectPort(const void* object, Task*, void* context)
{
    auto* found = static_cast<TaskPorts*>(context);
    const auto* port = static_cast<const MsgPort*>(object);
    if (port->mp_SigTask == found->task && port->mp_SigBit < 32 && (found->mask & (1u << port->mp_SigBit)) &&
        found->count < 32)
        found->ports[found->count++] = port;
}

bool IsTimerDevice(const Device* device)
{
    const char* name = device ? device->dd_Library.lib_Node.ln_Name : nullptr;
    return name && strcmp(name, TIMERNAME) == 0;
}

void CollectTimerRequest(const void* object, Task*, void* context)
{
    auto* found = static_cast<TaskPorts*>(context);
    const auto* io = static_cast<const IORequest*>(object);
    if (LoadNodeType(&io->io_Message.mn_Node) != NT_MESSAGE || !IsTimerDevice(io->io_Device))
        return;
    for (int i = 0; i < found->count; ++i)
        if (io->io_Message.mn_ReplyPort == found->ports[i])
            found->timer_requests[i] = io;
}

const char* BreakName(int bit)
{
    for (const BreakCode& row : kBreakCodeTable)
        if (row.signal == (1u << bit))
            return row.name;
    return nullptr;
}

/* How far from now a pending request is due, in program time (the
   virtual clock's under virtual time): ", in 2.500 s". Nothing when the
   device cannot tell at once. */
void ReportDue(ReportText& out, const IORequest* io)
{
    int64_t due = 0;
    if (!PendingDue(io, due))
        return;
    if (due == kNeverNs)
    {
        out.Text(", never due");
        return;
    }
    int64_t now = 0;
    if (!TryProgramNowNs(now))
        return;
    if (due >= now)
        out.Text(", in ").Seconds(static_cast<uint64_t>(due - now)).Text(" s");
    else
        out.Text(", due ").Seconds(static_cast<uint64_t>(now - due)).Text(" s ago");
}

void ReportBits(ReportText& out, Task* task, uint32 mask)
{
    TaskPorts found{task, mask};
    const bool ports_whole = TryForEachObject(Resource::Port, CollectPort, &found);
    const bool requests_whole = TryForEachObject(Resource::IORequest, CollectTimerRequest, &found);
    for (int bit = 0; bit < 32; ++bit)
    {
        if (!(mask & (1u << bit)))
            continue;
        out.Text("    signal ").Decimal(static_cast<uint64_t>(bit));
        if (const char* name = BreakName(bit))
            out.Text(" (").Text(name).Text(", a break)");
        for (int i = 0; i < found.count; ++i)
        {
            const MsgPort* port = found.ports[i];
            if (port->mp_SigBit != bit)
                continue;
            out.Text(": port ").Address(port);
            if (port->mp_Node.ln_Name)
                out.Put(' ').Quoted(port->mp_Node.ln_Name);
            if (const IORequest* io = found.timer_requests[i])
            {
                out.Text(", the reply port of timer.device request ").Address(io);
                if (io->io_Command == TR_ADDREQUEST)
                {
                    const timeval& t = reinterpret_cast<const timerequest*>(io)->tr_time;
                    out.Text(" (TR_ADDREQUEST ").Decimal(static_cast<uint64_t>(t.tv_sec)).Put('.');
                    const uint64_t micro = static_cast<uint64_t>(t.tv_usec);
                    for (uint64_t place = 100000; place > 0; place /= 10)
                        out.Put(static_cast<char>('0' + micro / place % 10));
                    out.Text(" s");
                    ReportDue(out, io);
                    out.Text("), pending");
                }
                else
                    out.Text(" (command ").Decimal(io->io_Command).Text("), pending");
            }
        }
        out.Put('\n');
    }
    if (!ports_whole || !requests_whole)
        out.Text("    (busy: some ports or requests could not be looked at)\n");
}

void ReportObtaining(ReportText& out, SignalSemaphore* semaphore)
{
    out.Text(": waits in ObtainSemaphore for semaphore ").Address(semaphore);
    const auto* record = reinterpret_cast<const SemaphoreRecord*>(semaphore);
    if (record->magic != kSemaphoreMagic)
    {
        out.Text(" (freed)\n");
        return;
    }
    if (semaphore->ss_Link.ln_Name)
        out.Put(' ').Quoted(semaphore->ss_Link.ln_Name);
    if (Task* owner = record->owner.load(std::memory_order_relaxed))
        out.Text(", owned by task ").Quoted(TaskName(owner)).Text(" (").Address(owner).Text(")\n");
    else
        out.Text(", just given back (owned by nobody)\n");
}

// What a task that waits for no signal and no semaphore does; under the
// one-CPU modes, where it stands with the scheduler.
const char* RunningState(RunState state)
{
    switch (state)
    {
    case RunState::Ready:
        return ": ready, waits for the CPU\n";
    case RunState::Running:
        return ": holds the CPU (running)\n";
    case RunState::SetAside:
        return ": set aside, running in host code beside the task that holds the CPU\n";
    case RunState::Blocked:
        return ": waits in the system (for a lock, the end of a child process or the console's keys)\n";
    case RunState::Outside:
    case RunState::Gone:
        break;
    }
    return ": running (not waiting)\n";
}

void ReportTask(TaskRecord* record, void* context)
{
    if (record->ended.load(std::memory_order_acquire))
        return;
    auto& out = *static_cast<ReportText*>(context);
    Task* task = TaskOf(record);
    out.Text("  task ").Quoted(TaskName(task)).Text(" (").Address(task).Put(')');
    const uint32 mask = record->waiting.load(std::memory_order_relaxed);
    const uint32 received = record->received.load(std::memory_order_relaxed);
    if (mask != 0)
    {
        out.Text(": waits for signals ").Hex(mask, 8);
        if (received)
            out.Text(", received ").Hex(received, 8);
        out.Put('\n');
        ReportBits(out, task, mask);
    }
    else if (SignalSemaphore* semaphore = record->obtaining.load(std::memory_order_relaxed))
        ReportObtaining(out, semaphore);
    else
        out.Text(RunningState(record->sched.run_state.load(std::memory_order_relaxed)));
}

void Pause()
{
    timespec pause{0, kTaskLockPauseNs};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {}
}

void OnQuit(int sig)
{
    const int saved_errno = errno;
    WriteTaskReport(STDERR_FILENO);
    /* SA_RESETHAND gave the signal its default action back: raised again,
       it ends the program once this handler returns. */
    raise(sig);
    errno = saved_errno;
}

} // namespace

void WriteTaskReport(int fd)
{
    const int saved_errno = errno;
    ReportText out(fd);
    out.Text("Tasks of process ").Decimal(static_cast<uint64_t>(getpid())).Text(":\n");
    bool done = false;
    for (int i = 0; i < kTaskLockTries && !done; ++i)
    {
        done = TryForEachTask(ReportTask, &out);
        if (!done)
            Pause();
    }
    if (!done)
        out.Text("  (busy: the task list is locked)\n");
    out.Flush();
    errno = saved_errno;
}

void InstallTaskReportOnQuit()
{
    struct sigaction before;
    if (sigaction(SIGQUIT, nullptr, &before) != 0)
        return;
    if ((before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL)
        return; /* the program's starter or the console has its own plans */
    struct sigaction now = {};
    now.sa_handler = OnQuit;
    sigemptyset(&now.sa_mask);
    now.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGQUIT, &now, nullptr);
}

} // namespace hosted::detail
