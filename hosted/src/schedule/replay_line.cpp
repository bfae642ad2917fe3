// The line that replays a failing run (replay_line.h).
#include "src/schedule/replay_line.h"
#include "src/base/malformed_setting.h"
#include "src/base/sanitizer_death.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/write_all.h"
#include "src/trace/trace_control.h"

#include <atomic>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace hosted::detail {

namespace {

// The replay line, made at start-up so that a signal handler only writes
// it. A path of systematic is written compressed (0*900), so a line of a
// test's schedule fits.
char g_replay[4096];
size_t g_replay_size = 0;
bool g_armed = false; /* the failing ways out below are armed */
std::atomic<bool> g_replay_written{false};

// The line of setting.
void MakeReplayLine(const hosted::Setting& setting)
{
    std::string line =
        std::string("hosted: replay this run with ") + NameOf(SettingName::Schedule) + "=" + ScheduleText(setting);
    if (setting.virtual_time)
        line += std::string(" ") + NameOf(SettingName::Time) + "=virtual";
    if (!setting.shared_memory.empty())
        line += std::string(" ") + NameOf(SettingName::SharedMemory) + "=" + SharedMemoryText(setting.shared_memory);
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
        WriteReplayLineAtEnd();
}

// The line, once, and the trace of the failing run, from the lanes in
// memory or, in a signal handler, from their raw records.
void Write(bool in_handler)
{
    if (!g_armed || g_replay_written.exchange(true))
        return;
    const int saved = errno;
    if (g_replay_size != 0)
        WriteAll(2, g_replay, g_replay_size);
    WriteTraceOfFailingRun(in_handler);
    errno = saved;
}

} // namespace

void ArmReplayLine(const Schedule& schedule)
{
    if (!schedule.replayable)
        return;
    // A scenario's child leaves the line to its parent, but keeps the
    // trace of its failing run all the same.
    if (!SettingValue(SettingName::Scenario))
        MakeReplayLine(schedule.setting);
    g_armed = true;
    for (const int sig : kFailureSignals)
    {
        struct sigaction ours = {};
        ours.sa_sigaction = OnFailureSignal;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        sigaction(sig, &ours, &g_earlier[sig]);
    }
    on_exit(OnExit, nullptr);
    AddSanitizerDeathHook(WriteReplayLine);
}

void WriteReplayLine()
{
    Write(true);
}

void WriteReplayLineAtEnd()
{
    Write(false);
}

} // namespace hosted::detail
