#ifndef HOSTED_SETTING_NAMES_H
#define HOSTED_SETTING_NAMES_H
/* The stand-in's settings, the environment variables it reads, and the
   one table of their names: the parsers read a setting by its name here,
   the replay line of a failing random run and the environment of a
   scenario's child name them from here, and what each of those two does
   with a setting is a column of the table. Constants only. */

#include <stdint.h>

namespace hosted::detail {

enum class SettingName : uint8_t
{
    Debug,
    Strict,
    Keys,
    Faults,
    Schedule,
    Time,
    Scenario,
    Trace,
    TraceEvents,
    TraceDir,
    Races,
    SharedMemory /* the last */
};
constexpr int kSettingNames = 12;
static_assert(static_cast<int>(SettingName::SharedMemory) + 1 == kSettingNames,
              "kSettingNames must count every SettingName");

struct SettingEntry
{
    SettingName setting;
    const char* name; /* "QOR_HOSTED_KEYS" */
    /* The replay line shows it with its value as it is: every setting
       that can change how the run ends (the schedule and the time it
       writes itself, from what the run used). */
    bool replayed_as_is;
    /* A scenario's child gets its own value of it in place of the
       caller's (or none). */
    bool set_for_child;
};

/* In SettingName's order, which is also the order of the replay line. */
inline constexpr SettingEntry kSettingTable[kSettingNames] = {
    {SettingName::Debug, "QOR_HOSTED_DEBUG", false, false},
    {SettingName::Strict, "QOR_HOSTED_STRICT", true, false},
    {SettingName::Keys, "QOR_HOSTED_KEYS", true, false},
    {SettingName::Faults, "QOR_HOSTED_FAULTS", true, false},
    {SettingName::Schedule, "QOR_HOSTED_SCHEDULE", false, true},
    {SettingName::Time, "QOR_HOSTED_TIME", false, true},
    {SettingName::Scenario, "QOR_HOSTED_SCENARIO", false, true},
    {SettingName::Trace, "QOR_HOSTED_TRACE", false, true},
    {SettingName::TraceEvents, "QOR_HOSTED_TRACE_EVENTS", false, false},
    {SettingName::TraceDir, "QOR_HOSTED_TRACE_DIR", false, false},
    {SettingName::Races, "QOR_HOSTED_RACES", true, false},
    {SettingName::SharedMemory, "QOR_HOSTED_SHARED_MEMORY", false, true},
};

/* Checks the order, and that each name is QOR_HOSTED_ and words of
   capitals joined by single underscores. */
constexpr bool SettingTableWellFormed()
{
    constexpr char prefix[] = "QOR_HOSTED_";
    for (int k = 0; k < kSettingNames; ++k)
    {
        const char* name = kSettingTable[k].name;
        if (static_cast<int>(kSettingTable[k].setting) != k)
            return false;
        int i = 0;
        for (; prefix[i]; ++i)
            if (name[i] != prefix[i])
                return false;
        if (!name[i])
            return false;
        for (; name[i]; ++i)
            if ((name[i] < 'A' || name[i] > 'Z') && (name[i] != '_' || name[i - 1] == '_' || !name[i + 1]))
                return false;
    }
    return true;
}
static_assert(
    SettingTableWellFormed(),
    "kSettingTable must list the settings in SettingName's order, each named QOR_HOSTED_WORD or QOR_HOSTED_WORD_WORD");

/* The environment variable of setting. */
constexpr const char* NameOf(SettingName setting)
{
    return kSettingTable[static_cast<int>(setting)].name;
}

} // namespace hosted::detail

#endif
