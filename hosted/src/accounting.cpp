// What each task holds: counted by the calls that acquire and release,
// read by HeldBy and reported at the program's end.
#include "holdings.h"
#include "task_records.h"
#include "write_all.h"

#include <hosted/accounting.h>

#include <string>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Singular and plural names of the kinds, in Resource's order.
constexpr const char* kKindNames[kResourceKinds][2] = {
    {"signal bit", "signal bits"},       {"message port", "message ports"},
    {"semaphore", "semaphores"},         {"IO request", "IO requests"},
    {"device open", "device opens"},     {"library open", "library opens"},
    {"interface", "interfaces"},         {"formatted string", "formatted strings"},
};

// Adds to sum without resetting it, so HeldBy can use it for one task or to total many.
void AddHeld(const TaskRecord* r, hosted::Held& sum)
{
    auto n = [r](Resource kind) {
        const int32_t v = r->held[static_cast<int>(kind)].load(std::memory_order_relaxed);
        // A count below zero adds nothing; converted to unsigned, -1 would become a huge number.
        // The cut is made per task, so tasks at 2 and -1 total 2, not 1.
        return v > 0 ? static_cast<unsigned>(v) : 0u;
    };
    sum.signals += n(Resource::Signal);
    sum.ports += n(Resource::Port);
    sum.semaphores += n(Resource::Semaphore);
    sum.io_requests += n(Resource::IORequest);
    sum.device_opens += n(Resource::DeviceOpen);
    sum.library_opens += n(Resource::LibraryOpen);
    sum.interfaces += n(Resource::Interface);
    sum.strings += n(Resource::String);
}

// Appends one line to the string behind context, or nothing when every count is zero;
// ReportHoldings relies on that to detect an empty report.
void ReportTask(TaskRecord* r, void* context)
{
    auto* report = static_cast<std::string*>(context);
    std::string line;
    for (int k = 0; k < kResourceKinds; ++k)
    {
        const int32_t n = r->held[k].load(std::memory_order_relaxed);
        // Unlike AddHeld, this lets negative counts through: -1 is printed, with the plural name.
        if (n == 0)
            continue;
        line += line.empty() ? "" : ", ";
        line += std::to_string(n) + " " + kKindNames[k][n == 1 ? 0 : 1];
    }
    if (line.empty())
        return;
    *report += "hosted:   task \"";
    *report += TaskName(TaskOf(r));
    *report += r->ended.load(std::memory_order_relaxed) ? "\" (ended): " : "\": ";
    *report += line + "\n";
}

} // namespace

// The atomic add loses no concurrent update, but relaxed order makes no other memory visible along
// with it. A null task is ignored.
void Account(Resource kind, Task* task, int delta)
{
    if (task)
        RecordOf(task)->held[static_cast<int>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

bool ReportHoldings()
{
    std::string report;
    ForEachTask(ReportTask, &report);
    if (report.empty())
        return false;
    // The heading goes on only after the empty check, which would otherwise never succeed.
    report = "hosted: still held at exit, by task:\n" + report;
    WriteAll(2, report.data(), report.size());
    return true;
}

} // namespace hosted::detail

namespace hosted {

// A null task asks for the total over the tasks that ForEachTask visits.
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
