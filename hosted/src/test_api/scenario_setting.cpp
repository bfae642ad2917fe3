// QOR_HOSTED_SCENARIO: run or run:FD.
#include "src/test_api/scenario_setting.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"

#include <limits.h>
#include <string_view>

namespace hosted::detail {

namespace {

int ReadScenario()
{
    const char* value = SettingValue(SettingName::Scenario);
    if (!value)
        return -2;
    const std::string_view text = value;
    constexpr std::string_view run = "run";
    if (SameWord(text, run))
        return -1;
    unsigned fd = 0;
    // Tested left to right, so the length is known before the colon is looked for: run:3 has it at
    // index 3 and leaves "3" to parse. The INT_MAX limit keeps the cast below from turning
    // negative, where -1 and -2 have meanings of their own.
    if (!StartsWithWord(text, run) || text.size() <= run.size() || text[run.size()] != ':' ||
        !ParseCount(text.substr(run.size() + 1), &fd) || fd > INT_MAX)
        MalformedSetting(NameOf(SettingName::Scenario), value, "no scenario run",
                         "run (a scenario run by hand) or run:FD (set by <hosted/schedule.h> in its child runs, FD the "
                         "descriptor of the run's record), in any case");
    return static_cast<int>(fd);
}

} // namespace

int ScenarioRecordFd()
{
    // Initialized by the first call while concurrent ones wait; later changes to the environment
    // go unseen.
    static const int fd = ReadScenario();
    return fd;
}

} // namespace hosted::detail
