// What each task holds: counted by the calls that acquire and release,
// read by HeldBy and reported at the program's end.
#include "src/exec/holdings.h"
#include "src/exec/resource_kinds.h"
#include "src/exec/task_records.h"
#include "src/base/write_all.h"

#include <hosted/accounting.h>

#include <string>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Adds to sum instead of overwriting it, so HeldBy can call it for one task or for many in turn.
void AddHeld(const TaskRecord* r, hosted::Held& sum)
{
    for (const ResourceKind& kind : kResourceKindTable)
    {
        const int32_t v = r->held[static_cast<int>(kind.resource)].load(std::memory_order_relaxed);
        // A negative count adds nothing: converted to unsigned, -1 would become a huge number.
        // Tasks with 2 and -1 therefore sum to 2, not 1.
        sum.*kind.held += v > 0 ? static_cast<unsigned>(v) : 0u;
    }
}

void ReportTask(TaskRecord* r, void* context)
{
    auto* report = static_cast<std::string*>(context);
    std::string line;
    // Pairs held[k] with row k, so the table's rows must stand in the order of Resource's values;
    // AddHeld goes by kind.resource and doesn't depend on that.
    for (int k = 0; k < kResourceKinds; ++k)
    {
        const int32_t n = r->held[k].load(std::memory_order_relaxed);
        if (n == 0)
            continue;
        line += line.empty() ? "" : ", ";
        line += std::to_string(n) + " " + (n == 1 ? kResourceKindTable[k].singular : kResourceKindTable[k].plural);
    }
    // Owned semaphores are counted outside held, so they show up here but not in HeldBy's sums.
    if (const int32_t owned = r->owned_semaphores.load(std::memory_order_relaxed); owned > 0)
    {
        line += line.empty() ? "" : ", ";
        line += "owns " + std::to_string(owned) + (owned == 1 ? " semaphore" : " semaphores");
    }
    if (line.empty())
        return;
    *report += "hosted:   task \"";
    *report += TaskName(TaskOf(r));
    *report += r->ended.load(std::memory_order_relaxed) ? "\" (ended): " : "\": ";
    *report += line + "\n";
}

} // namespace

void Account(Resource kind, Task* task, int delta)
{
    // The atomic add keeps concurrent updates from being lost; relaxed order is enough for a bare
    // count, but it publishes no other data.
    if (task)
        RecordOf(task)->held[static_cast<int>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

bool ReportHoldings()
{
    std::string report;
    ForEachTask(ReportTask, &report);
    if (report.empty())
        return false;
    report = "hosted: still held at exit, by task:\n" + report;
    WriteAll(2, report.data(), report.size());
    return true;
}

} // namespace hosted::detail

namespace hosted {

Held HeldBy(Task* task)
{
    Held sum{};
    if (task)
    {
        detail::AddHeld(detail::RecordOf(task), sum);
        return sum;
    }
    // The lambda captures nothing, as it must to convert to a plain function pointer; sum travels
    // through context.
    detail::ForEachTask([](detail::TaskRecord* r, void* context) { detail::AddHeld(r, *static_cast<Held*>(context)); },
                        &sum);
    return sum;
}

} // namespace hosted
