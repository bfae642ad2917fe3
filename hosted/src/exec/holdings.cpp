// What each task holds: counted by the calls that acquire and release,
// read by HeldBy and reported at the program's end.
#include "src/exec/holdings.h"
#include "src/exec/object_registry.h"
#include "src/exec/resource_kinds.h"
#include "src/exec/task_records.h"
#include "src/base/write_all.h"

#include <hosted/accounting.h>

#include <exec/ports.h>

#include <string>
#include <vector>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Adds to sum rather than setting it, so HeldBy can run it over one task or over all of them. Each
// count is loaded on its own: while other tasks run, the total is no snapshot of one moment.
void AddHeld(const TaskRecord* r, hosted::Held& sum)
{
    for (const ResourceKind& kind : kResourceKindTable)
    {
        const int32_t v = r->held[static_cast<int>(kind.resource)].load(std::memory_order_relaxed);
        // A negative count adds nothing instead of wrapping to a huge unsigned value: counts of 3
        // and -1 in two tasks sum to 3.
        sum.*kind.held += v > 0 ? static_cast<unsigned>(v) : 0u;
    }
}

// The messages still queued at the ports that a task holds, which a
// reader of the report looks for beside the ports themselves.
struct QueuedAt
{
    Task* holder;
    uint64_t messages;
};

struct Report
{
    std::string text;
    std::vector<QueuedAt> queued;
};

void CountQueued(const void* object, Task* holder, void* context)
{
    const auto* port = static_cast<const MsgPort*>(object);
    // An empty list counts 0, because its head is then the tail node, whose ln_Succ is null.
    uint64_t messages = 0;
    // At the end every task is done; a chain longer than this is broken.
    for (const Node* n = port->mp_MsgList.lh_Head; n && n->ln_Succ && messages < (1u << 24); n = n->ln_Succ)
        ++messages;
    if (messages > 0)
        static_cast<Report*>(context)->queued.push_back({holder, messages});
}

// Takes k both as the table's index and as the Resource value, so the table must stay in the order
// of the enum.
void ReportTask(TaskRecord* r, void* context)
{
    auto* report = static_cast<Report*>(context);
    std::string line;
    for (int k = 0; k < kResourceKinds; ++k)
    {
        const int32_t n = r->held[k].load(std::memory_order_relaxed);
        if (n == 0)
            continue;
        line += line.empty() ? "" : ", ";
        line += std::to_string(n) + " " + (n == 1 ? kResourceKindTable[k].singular : kResourceKindTable[k].plural);
        if (static_cast<Resource>(k) != Resource::Port)
            continue;
        uint64_t queued = 0;
        // A holder has one entry for each port with messages: ports with 3 and 1 queued give "(4
        // messages still queued)".
        for (const QueuedAt& q : report->queued)
            queued += q.holder == TaskOf(r) ? q.messages : 0;
        if (queued > 0)
            line += " (" + std::to_string(queued) + (queued == 1 ? " message" : " messages") + " still queued)";
    }
    // Counted apart from held, so HeldBy doesn't include it.
    if (const int32_t owned = r->owned_semaphores.load(std::memory_order_relaxed); owned > 0)
    {
        line += line.empty() ? "" : ", ";
        line += "owns " + std::to_string(owned) + (owned == 1 ? " semaphore" : " semaphores");
    }
    if (line.empty())
        return;
    report->text += "hosted:   task \"";
    report->text += TaskName(TaskOf(r));
    report->text += r->ended.load(std::memory_order_relaxed) ? "\" (ended): " : "\": ";
    report->text += line + "\n";
}

} // namespace

void Account(Resource kind, Task* task, int delta)
{
    // The task is the one whose count the acquire raised, not always the caller: CloseDevice
    // passes the opener. Relaxed order is enough for a plain count that publishes no other data.
    if (task)
        RecordOf(task)->held[static_cast<int>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

bool ReportHoldings()
{
    Report report;
    // Must come before ForEachTask, since ReportTask reads the queued entries gathered here.
    TryForEachObject(Resource::Port, CountQueued, &report);
    ForEachTask(ReportTask, &report);
    if (report.text.empty())
        return false;
    report.text = "hosted: still held at exit, by task:\n" + report.text;
    WriteAll(2, report.text.data(), report.text.size());
    return true;
}

} // namespace hosted::detail

namespace hosted {

// A null task asks for the sum over all the tasks that ForEachTask visits.
Held HeldBy(Task* task)
{
    Held sum{};
    if (task)
    {
        detail::AddHeld(detail::RecordOf(task), sum);
        return sum;
    }
    detail::ForEachTask([](detail::TaskRecord* r, void* context) { detail::AddHeld(r, *static_cast<Held*>(context)); },
                        &sum);
    return sum;
}

} // namespace hosted
