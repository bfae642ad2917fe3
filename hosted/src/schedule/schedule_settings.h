#ifndef HOSTED_SCHEDULE_SETTINGS_H
#define HOSTED_SCHEDULE_SETTINGS_H
/* QOR_HOSTED_SCHEDULE, QOR_HOSTED_TIME and QOR_HOSTED_SHARED_MEMORY: read once, at start-up, into
   one object (Schedule) that start-up hands to the scheduler
   (StartScheduler, scheduler.h). The table of modes, a row per mode
   (policy.h's ModeRow), is the one place that knows every mode: its
   words, the forms it accepts, how its setting is read and written.

   For start-up, while main's thread is the only one: the reading keeps
   nothing of its own. */

#include "src/schedule/policy.h"

#include <hosted/schedule.h>

#include <memory>
#include <string>
#include <vector>

namespace hosted::detail {

/* How this program runs: the setting as read, the policy that chooses
   (nullptr under host, where tasks run in parallel), and whether a failing
   run prints the line that replays it (replay_line.h). */
struct Schedule
{
    hosted::Setting setting;
    std::unique_ptr<SchedulePolicy> policy;
    bool replayable = false;
};

/* Reads the settings. A malformed one ends the program with one line on
   standard error and status 2 (malformed_setting.h). Under random
   without a number, picks one and says so on standard error. */
Schedule ReadScheduleSettings();

/* QOR_HOSTED_SCHEDULE's value that gives setting, as ReadScheduleSettings
   reads it ("random:7", "systematic:d2:0*3.1"): its canonical form. */
std::string ScheduleText(const hosted::Setting& setting);

/* QOR_HOSTED_SHARED_MEMORY's value that gives names (hosted::Setting::
   shared_memory): each in hexadecimal, comma-separated; empty for none. */
std::string SharedMemoryText(const std::vector<uint64_t>& names);

} // namespace hosted::detail

#endif
