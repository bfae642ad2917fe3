// QOR_HOSTED_SCHEDULE and QOR_HOSTED_TIME, and the line that replays a
// failing run under random, pct or systematic.
//
//   QOR_HOSTED_SCHEDULE  host (the default) | platform | random | random:N
//   QOR_HOSTED_TIME      real (the default) | virtual
//
// The words in any case, by the rule of every setting (setting_rule.h).
// N is a 64-bit number, decimal or 0x-hexadecimal; random alone picks
// one from the host's entropy and says so on standard error. Virtual time
// needs one task at a time (the clock moves only when no task can run,
// which only the scheduler knows): with QOR_HOSTED_SCHEDULE unset it
// brings platform, and with host set it is refused.
//
// A run under random, pct or systematic that fails prints the settings
// that replay it (pct and systematic as they were given: their run is a
// function of them): on an exit with a status other than 0 (a failed test, a leak
// under QOR_HOSTED_STRICT), on abort (a failed assertion, a detected
// misuse), on a crash, and on a sanitizer's report. A scenario's child
// (QOR_HOSTED_SCENARIO) leaves the line to its parent, whose replay
// command has the program and its arguments as well.
#include "src/schedule/scheduler.h"
#include "src/schedule/strategy.h"
#include "src/schedule/virtual_clock.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"
#include "src/trace/trace_control.h"

#include <hosted/schedule.h>

#include <dlfcn.h>
#include <errno.h>
#include <iterator>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <time.h>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace hosted::detail {

namespace {

hosted::Mode g_schedule = hosted::Mode::Host;
bool g_virtual_setting = false; /* QOR_HOSTED_TIME=virtual */
uint64_t g_number = 0;
hosted::Setting g_setting; /* the whole of it; the strategies' parameters */

// The replay line, made at start-up so that a signal handler only writes
// it. A path of systematic is written compressed (0*900), so a line of a
// test's schedule fits.
char g_replay[4096];
size_t g_replay_size = 0;
std::atomic<bool> g_replay_written{false};

const char kScheduleAccepted[] = "host, platform, random, or random:N with N a 64-bit number "
                                 "(decimal or 0x-hexadecimal), systematic:K:PATH or systematic:dK:PATH, or "
                                 "pct:N:D:S, in any case";
const char kTimeAccepted[] = "real or virtual, in any case";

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

// The line, for random:N, or for schedule as given (pct, systematic).
void MakeReplayLine(const char* schedule)
{
    std::string line = std::string("hosted: replay this run with ") + NameOf(SettingName::Schedule) + "=" +
                       (g_schedule == hosted::Mode::Random ? "random:" + std::to_string(g_number) : schedule);
    if (g_virtual_setting)
        line += std::string(" ") + NameOf(SettingName::Time) + "=virtual";
    // The other settings that steer the run, shown as they are.
    for (const SettingEntry& entry : kSettingTable)
        if (const char* value = entry.replayed_as_is ? getenv(entry.name) : nullptr)
            line += std::string(" ") + entry.name + "=\"" + ShownSetting(value) + "\"";
    line += '\n';
    if (line.size() > sizeof g_replay)
        line =
            std::string("hosted: the settings of this run are too long to repeat here; run it again with the same ") +
            NameOf(SettingName::Schedule) + "\n";
    g_replay_size = line.size();
    memcpy(g_replay, line.data(), g_replay_size);
}

// The failing ways out.
struct sigaction g_earlier[NSIG];
constexpr int kFailureSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Whether sig was sent (kill, raise, tgkill, sigqueue) rather than caused
// by the instruction that faulted: a sent one does not come again when
// the handler returns. The steered path passes no information: sent.
bool Sent(const siginfo_t* info)
{
    return !info || info->si_code <= 0;
}

void OnFailureSignal(int sig, siginfo_t* info, void*)
{
    WriteReplayLine();
    // The handler that was there before (a sanitizer's, the default) takes
    // the signal on: a fault happens again on return; a signal that was
    // sent (an abort, a kill) is raised again and delivered once this
    // handler returns.
    sigaction(sig, &g_earlier[sig], nullptr);
    if (Sent(info))
        raise(sig);
}

void OnExit(int status, void*)
{
    if (status != 0)
        WriteReplayLine();
}

// GCC links UndefinedBehaviorSanitizer's runtime beside AddressSanitizer's
// as a library of its own, libubsan, with its own copy of the sanitizers'
// common part: the call above reaches AddressSanitizer's copy, and a
// report of UndefinedBehaviorSanitizer dies through the other one's death
// callback, then leaves by _exit, past on_exit. The other copy's setter is
// found in that library itself; where the runtimes are one (Clang) or
// there is none, the library is not loaded and nothing more is needed.
void ArmUndefinedBehaviorDeath()
{
    void* runtime = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (runtime == nullptr)
        return;
    using SetDeathCallback = void (*)(void (*)(void));
    const auto set = reinterpret_cast<SetDeathCallback>(dlsym(runtime, "__sanitizer_set_death_callback"));
    if (set != nullptr && set != __sanitizer_set_death_callback)
        set(WriteReplayLine);
    dlclose(runtime); // it stays loaded: the program links it
}

void ArmReplayLine(const char* schedule)
{
    MakeReplayLine(schedule);
    for (const int sig : kFailureSignals)
    {
        struct sigaction ours = {};
        ours.sa_sigaction = OnFailureSignal;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        sigaction(sig, &ours, &g_earlier[sig]);
    }
    on_exit(OnExit, nullptr);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(WriteReplayLine);
    ArmUndefinedBehaviorDeath();
}

} // namespace

void ReadScheduleSettings()
{
    const char* const schedule_name = NameOf(SettingName::Schedule);
    const char* const time_name = NameOf(SettingName::Time);
    const char* schedule = SettingValue(SettingName::Schedule);
    const char* time = SettingValue(SettingName::Time);
    bool numbered = false;
    if (schedule)
    {
        const std::string_view text = schedule;
        const std::string_view random = hosted::cModeNames[static_cast<int>(hosted::Mode::Random)];
        // The names of the modes are the public table's, in its order,
        // which is hosted::Mode's.
        bool named = ReadStrategySetting(text, &g_setting);
        if (named)
        {
            g_schedule = g_setting.mode;
            g_number = g_setting.number;
        }
        for (int m = 0; m < static_cast<int>(std::size(hosted::cModeNames)) && !named; ++m)
            if (SameWord(text, hosted::cModeNames[m]))
            {
                g_schedule = static_cast<hosted::Mode>(m);
                named = true;
            }
        if (!named)
        {
            if (text.size() <= random.size() || !StartsWithWord(text, random) || text[random.size()] != ':')
                MalformedSetting(schedule_name, schedule, "unknown schedule", kScheduleAccepted);
            if (!ParseNumber(text.substr(random.size() + 1), &g_number))
                MalformedSetting(schedule_name, schedule, "N is no 64-bit number", kScheduleAccepted);
            g_schedule = hosted::Mode::Random;
            numbered = true;
        }
    }
    if (time)
    {
        if (SameWord(time, "virtual"))
            g_virtual_setting = true;
        else if (!SameWord(time, "real"))
            MalformedSetting(time_name, time, "unknown time", kTimeAccepted);
    }
    if (g_virtual_setting && g_schedule == hosted::Mode::Host)
    {
        if (schedule)
            MalformedSetting(time_name, time,
                             std::string("virtual time needs one task at a time, and ") + schedule_name + " is host",
                             std::string("virtual together with ") + schedule_name +
                                 " platform or random (or unset, which then means platform)");
        g_schedule = hosted::Mode::Platform;
    }
    if (g_schedule == hosted::Mode::Random)
    {
        if (!numbered)
        {
            g_number = PickNumber();
            char line[96];
            const int n = snprintf(line, sizeof line, "hosted: %s=random:%llu\n", schedule_name,
                                   static_cast<unsigned long long>(g_number));
            if (n > 0)
                WriteAll(2, line, static_cast<size_t>(n));
        }
    }
    const bool replayable =
        g_schedule == hosted::Mode::Random || g_schedule == hosted::Mode::Pct || g_schedule == hosted::Mode::Systematic;
    if (replayable && !SettingValue(SettingName::Scenario))
        ArmReplayLine(schedule);
    g_setting.mode = g_schedule;
    g_setting.number = g_number;
    g_setting.virtual_time = g_virtual_setting;
    // Program time is virtual from here on, before any task reads it.
    if (g_virtual_setting)
        EnableVirtualClock();
    ConfigureScheduler(g_schedule, g_number, g_virtual_setting);
}

hosted::Mode CurrentSchedule()
{
    return g_schedule;
}

uint64_t ScheduleNumber()
{
    return g_number;
}

const hosted::Setting& ScheduleSetting()
{
    return g_setting;
}

void WriteReplayLine()
{
    if (g_replay_size == 0 || g_replay_written.exchange(true))
        return;
    const int saved = errno;
    WriteAll(2, g_replay, g_replay_size);
    WriteTraceOfFailingRun();
    errno = saved;
}

} // namespace hosted::detail
