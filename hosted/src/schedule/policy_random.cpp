// random:N (policy.h): a plain random choice, with a generator started
// from the number N: at a switch point among the ready tasks and the
// running one, when the running task blocks or ends among the ready ones.
// A plain choice at every switch point (rather than the priority-change
// points of pct) keeps the schedule a pure function of the number and the
// program, and finds the short races (one switch at the wrong point) that
// platform code has, within a few hundred numbers. Without N a number is
// picked from the host's entropy and said on standard error, so that the
// run can be repeated.
#include "src/schedule/policy.h"
#include "src/schedule/splitmix.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"

#include <stdio.h>
#include <sys/random.h>
#include <time.h>

namespace hosted::detail {

namespace {

class Random final : public SchedulePolicy
{
public:
    explicit Random(uint64_t number) : m_Rng(number) {}

    ScheduledTask* AtSwitch(ScheduledTask*, ReadyTasks ready) override
    {
        if (ready.count == 0)
            return nullptr;
        const size_t pick = Next() % (ready.count + 1);
        return pick == ready.count ? nullptr : ready.At(pick);
    }

    ScheduledTask* AtHandOver(ReadyTasks ready) override { return ready.At(Next() % ready.count); }

private:
    uint64_t Next() { return SplitMix64(&m_Rng); }

    uint64_t m_Rng;
};

uint64_t PickNumber()
{
    uint64_t number = 0;
    if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        number = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec);
    }
    return number;
}

std::unique_ptr<SchedulePolicy> Read(const ModeParameters& text, hosted::Setting* setting)
{
    setting->mode = hosted::Mode::Random;
    if (text.given)
    {
        if (!ParseNumber(text.parameters, &setting->number))
            RefuseSchedule(text.value, "N is no 64-bit number");
    }
    else
    {
        setting->number = PickNumber();
        char line[96];
        const int n = snprintf(line, sizeof line, "hosted: %s=random:%llu\n", NameOf(SettingName::Schedule),
                               static_cast<unsigned long long>(setting->number));
        if (n > 0)
            WriteAll(2, line, static_cast<size_t>(n));
    }
    return std::make_unique<Random>(setting->number);
}

std::string Text(const hosted::Setting& setting)
{
    return std::to_string(setting.number);
}

} // namespace

extern const ModeRow kRandomMode = {
    hosted::Mode::Random, "random, or random:N with N a 64-bit number (decimal or 0x-hexadecimal)", true, Read, Text};

} // namespace hosted::detail
