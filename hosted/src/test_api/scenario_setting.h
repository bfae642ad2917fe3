#ifndef HOSTED_SCENARIO_SETTING_H
#define HOSTED_SCENARIO_SETTING_H
/* QOR_HOSTED_SCENARIO, which tells a program that it is a child that runs
   a scenario of <hosted/schedule.h>: "run:FD" in a child that the API
   starts (FD the descriptor of its record), "run" in one that a person
   starts with a replay command. "run" in any case; anything else is
   refused with one line and exit status 2, as every malformed setting is.
   Start-up reads it before the program runs. */

namespace hosted::detail {

/* The record's descriptor of a scenario child: FD, or -1 for "run"; -2
   when the setting is unset or empty (no scenario child). Read once;
   callable from any thread. */
int ScenarioRecordFd();

} // namespace hosted::detail

#endif
