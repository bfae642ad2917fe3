// QOR_HOSTED_SCHEDULE and QOR_HOSTED_TIME (schedule_settings.h).
//
//   QOR_HOSTED_SCHEDULE  a mode's name, then its parameters after a colon:
//                        the forms of the table's rows below
//   QOR_HOSTED_TIME      real (the default) | virtual
//   QOR_HOSTED_SHARED_MEMORY
//                        stable names of shared memory, hexadecimal,
//                        comma-separated (hosted::Setting::shared_memory)
//
// The words in any case, by the rule of every setting (setting_rule.h).
// Virtual time needs one task at a time (the clock moves only when no task
// can run, which only the scheduler knows): with QOR_HOSTED_SCHEDULE unset
// it brings platform, and with host set it is refused.
#include "src/schedule/schedule_settings.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"

#include <iterator>
#include <stdio.h>
#include <string_view>

namespace hosted::detail {

// The rows of the policies, each in its own file (policy_<mode>.cpp).
extern const ModeRow kPlatformMode;
extern const ModeRow kRandomMode;
extern const ModeRow kSystematicMode;
extern const ModeRow kPctMode;

namespace {

// host: tasks run in parallel as host threads, and no policy chooses.
std::unique_ptr<SchedulePolicy> ReadHost(const ModeParameters& text, hosted::Setting* setting)
{
    if (text.given)
        RefuseSchedule(text.value, "host takes no parameters");
    setting->mode = hosted::Mode::Host;
    return nullptr;
}

std::string NoParameters(const hosted::Setting&)
{
    return {};
}

const ModeRow kHostMode = {hosted::Mode::Host, "host", false, ReadHost, NoParameters};

// The table of modes, in hosted::Mode's order, which is that of the
// public names (hosted::cModeNames).
const ModeRow* const kModes[] = {&kHostMode, &kPlatformMode, &kRandomMode, &kSystematicMode, &kPctMode};
static_assert(std::size(kModes) == std::size(hosted::cModeNames), "a row for every mode, and a name for every row");

const ModeRow& RowOf(hosted::Mode mode)
{
    return *kModes[static_cast<int>(mode)];
}

// The one text of QOR_HOSTED_SCHEDULE's accepted forms: every row's.
std::string AcceptedSchedules()
{
    std::string text;
    for (size_t m = 0; m < std::size(kModes); ++m)
        text += std::string(m == 0 ? "" : m + 1 == std::size(kModes) ? ", or " : ", ") + kModes[m]->forms;
    return text + ", in any case";
}

constexpr char kTimeAccepted[] = "real or virtual, in any case";

bool ReadVirtualTime()
{
    const char* time = SettingValue(SettingName::Time);
    if (!time || SameWord(time, "real"))
        return false;
    if (!SameWord(time, "virtual"))
        MalformedSetting(NameOf(SettingName::Time), time, "unknown time", kTimeAccepted);
    return true;
}

void ReadSharedMemory(std::vector<uint64_t>* names)
{
    const char* value = SettingValue(SettingName::SharedMemory);
    if (!value)
        return;
    for (const std::string_view name : SplitAt(value, ','))
    {
        uint64_t number = 0;
        if (!ParseNumber("0x" + std::string(name), &number))
            MalformedSetting(NameOf(SettingName::SharedMemory), value, "not a list of names",
                             "hexadecimal numbers, comma-separated");
        names->push_back(number);
    }
}

} // namespace

void RefuseSchedule(const char* value, const char* why)
{
    MalformedSetting(NameOf(SettingName::Schedule), value, why, AcceptedSchedules());
}

Schedule ReadScheduleSettings()
{
    const char* const value = SettingValue(SettingName::Schedule);
    Schedule schedule;
    const ModeRow* row = &kHostMode;
    ModeParameters text;
    if (value)
    {
        text.value = value;
        const std::string_view whole = value;
        const size_t colon = whole.find(':');
        const std::string_view name = whole.substr(0, colon);
        row = nullptr;
        for (const ModeRow* candidate : kModes)
            if (SameWord(name, hosted::cModeNames[static_cast<int>(candidate->mode)]))
                row = candidate;
        if (!row)
            RefuseSchedule(value, "unknown schedule");
        text.given = colon != std::string_view::npos;
        if (text.given)
            text.parameters = whole.substr(colon + 1);
    }
    schedule.setting.virtual_time = ReadVirtualTime();
    ReadSharedMemory(&schedule.setting.shared_memory);
    if (schedule.setting.virtual_time && row->mode == hosted::Mode::Host)
    {
        const char* const schedule_name = NameOf(SettingName::Schedule);
        if (value)
            MalformedSetting(NameOf(SettingName::Time), SettingValue(SettingName::Time),
                             std::string("virtual time needs one task at a time, and ") + schedule_name + " is host",
                             std::string("virtual together with ") + schedule_name +
                                 " platform or random (or unset, which then means platform)");
        row = &kPlatformMode;
    }
    schedule.policy = row->read(text, &schedule.setting);
    schedule.replayable = row->replayable;
    return schedule;
}

std::string SharedMemoryText(const std::vector<uint64_t>& names)
{
    std::string text;
    char name[24];
    for (const uint64_t number : names)
    {
        snprintf(name, sizeof name, "%s%llx", text.empty() ? "" : ",", static_cast<unsigned long long>(number));
        text += name;
    }
    return text;
}

std::string ScheduleText(const hosted::Setting& setting)
{
    const ModeRow& row = RowOf(setting.mode);
    const std::string parameters = row.text(setting);
    return hosted::cModeNames[static_cast<int>(setting.mode)] + (parameters.empty() ? "" : ":" + parameters);
}

} // namespace hosted::detail
