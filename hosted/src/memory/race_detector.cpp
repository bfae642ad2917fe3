// The tracking of the program's memory and the race detector
// (race_detector.h). Everything here runs on the task that holds the CPU
// of a one-CPU schedule (TrackedTask), so nothing takes a lock.
//
// A granule's cell keeps who touched it first, whether a second task has
// touched it since (or an earlier run found it so: the setting's names),
// and its last accesses. An access looks its granules up (one or two),
// switches when they are shared, and then, as it happens after the
// switch, checks them against what other tasks did.
#include "src/memory/race_detector.h"
#include "src/memory/address_names.h"
#include "src/memory/coverage_counters.h"
#include "src/memory/memory_task.h"
#include "src/memory/race_report.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/schedule/scheduler.h"

#include <atomic>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hosted::detail {

namespace {

constexpr uintptr_t kGranule = 8;
constexpr unsigned kKept = 4;

struct Access
{
    uint32_t task;  // MemoryTask::number
    uint32_t clock; // its own entry then
    uintptr_t pc;
    uint8_t bytes; // of the granule, a bit each
    bool write;
};

struct Cell
{
    uintptr_t granule = 0; // 0: a free slot
    uint64_t name = 0;
    uint32_t first_task = 0;
    bool shared = false;   // a second task has touched it in this run
    bool switches = false; // shared, or named shared by the setting
    bool counter = false;  // a coverage counter's: never shared, never a race
    uint8_t kept = 0;
    Access accesses[kKept];
};

// Open addressing, linear probing, at most half full. Cells move when it
// grows: a pointer into it lasts until the next Make.
class CellTable
{
public:
    Cell* Find(uintptr_t granule)
    {
        if (m_Cells.empty())
            return nullptr;
        for (size_t i = Slot(granule);; i = (i + 1) & (m_Cells.size() - 1))
        {
            if (m_Cells[i].granule == granule)
                return &m_Cells[i];
            if (m_Cells[i].granule == 0)
                return nullptr;
        }
    }

    Cell* Make(uintptr_t granule)
    {
        if ((m_Used + 1) * 2 > m_Cells.size())
            Grow();
        size_t i = Slot(granule);
        while (m_Cells[i].granule != 0)
            i = (i + 1) & (m_Cells.size() - 1);
        ++m_Used;
        m_Cells[i].granule = granule;
        return &m_Cells[i];
    }

private:
    size_t Slot(uintptr_t granule) const
    {
        return static_cast<size_t>((granule / kGranule) * 0x9e3779b97f4a7c15ull >> 20) & (m_Cells.size() - 1);
    }

    void Grow()
    {
        std::vector<Cell> old = std::move(m_Cells);
        m_Cells.assign(old.empty() ? 4096 : old.size() * 2, Cell());
        m_Used = 0;
        for (const Cell& cell : old)
            if (cell.granule != 0)
                *Make(cell.granule) = cell;
    }

    std::vector<Cell> m_Cells;
    size_t m_Used = 0;
};

// Made on first use and never destroyed, as all of the stand-in's state:
// instrumented code may run in any static constructor or destructor.
CellTable& Cells()
{
    static CellTable& cells = *new CellTable;
    return cells;
}
// The pairs of places reported, the earlier access's first.
std::set<std::pair<uintptr_t, uintptr_t>>& Reported()
{
    static auto& reported = *new std::set<std::pair<uintptr_t, uintptr_t>>;
    return reported;
}
std::atomic<bool> g_races{false};

bool Detecting()
{
    static const bool on = [] {
        const char* value = SettingValue(SettingName::Races);
        const int yes = value ? YesNo(value) : 1;
        if (yes < 0)
            MalformedSetting(NameOf(SettingName::Races), value, "neither a yes nor a no",
                             "1, on, true or yes (the default), or 0, off, false or no");
        return yes == 1;
    }();
    return on;
}

// The names the setting says are shared, from an earlier run.
const std::unordered_set<uint64_t>& NamedShared()
{
    static const std::unordered_set<uint64_t>& names = *new std::unordered_set<uint64_t>(
        ScheduleSetting().shared_memory.begin(), ScheduleSetting().shared_memory.end());
    return names;
}

// The bytes of granule that [address, address + size) covers.
uint8_t BytesOf(uintptr_t granule, uintptr_t address, unsigned size)
{
    const uintptr_t from = address > granule ? address - granule : 0;
    const uintptr_t to = address + size < granule + kGranule ? address + size - granule : kGranule;
    return static_cast<uint8_t>(((1u << to) - 1) & ~((1u << from) - 1));
}

// me touches granule: its cell made or marked shared. Whether an access
// there switches, and the granule's name.
bool Touch(uintptr_t granule, MemoryTask* me, uint64_t* name)
{
    Cell* cell = Cells().Find(granule);
    if (!cell)
    {
        const uint64_t made_name = NameOfMemory(granule, me);
        cell = Cells().Make(granule);
        cell->name = made_name;
        cell->first_task = me->number;
        cell->counter = IsCoverageCounter(granule);
        cell->switches = !cell->counter && NamedShared().count(made_name) != 0;
    }
    else if (!cell->shared && !cell->counter && cell->first_task != me->number)
    {
        cell->shared = cell->switches = true;
        NoteSharedMemory(cell->name);
    }
    *name = cell->name;
    return cell->switches;
}

void Check(uintptr_t granule, uint8_t bytes, bool write, uintptr_t pc, uintptr_t address, unsigned size,
           MemoryTask* me)
{
    Cell* cell = Cells().Find(granule);
    if (!cell || cell->counter)
        return;
    const Access now{me->number, me->clock.Of(me->number), pc, bytes, write};
    unsigned kept = 0;
    for (unsigned i = 0; i < cell->kept; ++i)
    {
        const Access& e = cell->accesses[i];
        const bool overlaps = (e.bytes & bytes) != 0;
        const bool ordered = e.task == me->number || e.clock <= me->clock.Of(e.task);
        if (overlaps && !ordered && (e.write || write) && Reported().insert({e.pc, pc}).second)
        {
            g_races.store(true, std::memory_order_relaxed);
            ReportRace(address, size, {NameOfTaskNumber(e.task), e.pc, e.write}, {NameOfTaskNumber(me->number), pc, write});
        }
        // What this access covers, and follows, it stands for from now
        // on: a race with the older access would be one with this one
        // (or follow from one with it). A read keeps the writes before it.
        const bool covered = (e.bytes & ~bytes) == 0 && ordered && (write || !e.write);
        if (!covered)
            cell->accesses[kept++] = e;
    }
    if (kept == kKept)
    {
        for (unsigned i = 1; i < kKept; ++i)
            cell->accesses[i - 1] = cell->accesses[i];
        --kept;
    }
    cell->accesses[kept++] = now;
    cell->kept = static_cast<uint8_t>(kept);
}

// me is about to access [address, address + size): the switch point
// where the memory is shared. The calling task, still holding the CPU, or
// nullptr.
MemoryTask* Reach(MemoryTask* me, uintptr_t address, unsigned size)
{
    const uintptr_t first = address & ~(kGranule - 1);
    const uintptr_t last = (address + size - 1) & ~(kGranule - 1);
    uint64_t name = 0, last_name = 0;
    bool switches = false;
    {
        InsideTracking inside;
        switches = Touch(first, me, &name);
        if (last != first)
            switches = Touch(last, me, &last_name) || switches;
    }
    if (!switches || !AccessesSwitch())
        return me;
    SwitchPoint(SwitchAt::Access, name);
    // Back with the CPU: others may have run and touched it.
    return TrackedTask();
}

} // namespace

void OnAtomic(uintptr_t address, unsigned size, uintptr_t)
{
    MemoryTask* me = TrackedTask();
    if (me && address - me->stack_low >= me->stack_size)
        Reach(me, address, size);
}

void OnAccess(uintptr_t address, unsigned size, bool write, uintptr_t pc)
{
    MemoryTask* me = TrackedTask();
    if (!me || address - me->stack_low < me->stack_size)
        return;
    me = Reach(me, address, size);
    if (!me || !Detecting())
        return;
    const uintptr_t first = address & ~(kGranule - 1);
    const uintptr_t last = (address + size - 1) & ~(kGranule - 1);
    InsideTracking inside;
    Check(first, BytesOf(first, address, size), write, pc, address, size, me);
    if (last != first)
        Check(last, BytesOf(last, address, size), write, pc, address, size, me);
}

bool RacesFound()
{
    return g_races.load(std::memory_order_relaxed);
}

} // namespace hosted::detail
