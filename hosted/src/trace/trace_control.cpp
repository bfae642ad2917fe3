// QOR_HOSTED_TRACE, QOR_HOSTED_TRACE_EVENTS and QOR_HOSTED_TRACE_DIR, and
// the ways out that write the trace (trace_control.h).
//
// An abort (a failed assertion, a misuse stop) writes FILE from its
// signal handler: that allocates, which is safe only because the program
// is lost anyway and the stand-in's other threads keep to their own
// lanes. A crash (SIGSEGV, SIGBUS) does the same after a crash instant
// on the crashing thread's lane; the replay line's handler, armed before,
// takes it on after.
#include "src/trace/trace_control.h"
#include "src/trace/trace.h"
#include "src/trace/trace_lanes.h"
#include "src/base/fatal.h"
#include "src/base/freed_poison.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace hosted::detail {

namespace {

constexpr unsigned kDefaultEvents = 65536;
constexpr unsigned kMostEvents = 16777216;

TraceRun g_run;
char g_program[64];
char g_schedule[16];
// Plain arrays: start-up runs before the static constructors, and these
// live on past the static destructors.
char g_file[4096];
char g_folder[4096];
std::atomic<bool> g_file_written{false};
std::atomic<bool> g_folder_written{false};
struct sigaction g_earlier_abort;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS};
struct sigaction g_earlier_crash[NSIG];

void Say(const std::string& line)
{
    WriteAll(2, line.data(), line.size());
}

bool Write(const std::string& path)
{
    const int saved = errno;
    const bool made = WriteTraceFile(path.c_str(), g_run);
    if (!made)
        Say("hosted: cannot write the trace to " + path + ": " + strerror(errno) + "\n");
    errno = saved;
    return made;
}

// A misuse stop: its instant, then the file at once, before the stop's
// abort(), so that the file is written outside a signal handler (where
// ThreadSanitizer, rightly, stops a program that allocates).
void OnMisuse(const char* call, const char* task, const char* what)
{
    TraceMisuse(call, task, what);
    WriteTraceAtEnd();
}

void OnAbort(int sig)
{
    WriteTraceAtEnd();
    // The handler there before (the schedule's replay line, a
    // sanitizer's, the default) takes the abort on once this one returns.
    sigaction(sig, &g_earlier_abort, nullptr);
    raise(sig);
}

void OnCrash(int sig, siginfo_t* info, void*)
{
    TraceInstantHere(TraceInstant::Crash, sig == SIGBUS ? "SIGBUS" : "SIGSEGV");
    WriteTraceAtEnd();
    // The handler there before takes the signal on: a fault happens again
    // as this one returns; a sent one is raised again.
    sigaction(sig, &g_earlier_crash[sig], nullptr);
    if (!info || info->si_code <= 0)
        raise(sig);
}

// A fork's child runs on without the parent's file.
void AfterFork()
{
    g_tracing.store(false, std::memory_order_relaxed);
    g_file_written.store(true, std::memory_order_relaxed);
    g_folder_written.store(true, std::memory_order_relaxed);
}

unsigned EventsSetting()
{
    const char* name = NameOf(SettingName::TraceEvents);
    const char* value = getenv(name);
    if (!value || !*value)
        return kDefaultEvents;
    unsigned events = 0;
    if (!ParseCount(Trimmed(value), &events) || events < 1 || events > kMostEvents)
        MalformedSetting(name, value, "not a count of events from 1 to 16777216",
                         "a decimal count from 1 to 16777216 (events kept per lane)");
    return events;
}

} // namespace

void StartTrace(const TraceRun& run, int64_t (*now_ns)(), int64_t start_ns)
{
    const char* file = getenv(NameOf(SettingName::Trace));
    const char* folder = getenv(NameOf(SettingName::TraceDir));
    const unsigned events = EventsSetting();
    if ((!file || !*file) && (!folder || !*folder))
        return;
    snprintf(g_file, sizeof g_file, "%s", file ? file : "");
    snprintf(g_folder, sizeof g_folder, "%s", folder ? folder : "");
    snprintf(g_program, sizeof g_program, "%s", run.program);
    snprintf(g_schedule, sizeof g_schedule, "%s", run.schedule);
    g_run = run;
    g_run.program = g_program;
    g_run.schedule = g_schedule;
    ConfigureTraceLanes(events, now_ns, start_ns);
    SetMisuseObserver(OnMisuse);
    pthread_atfork(nullptr, nullptr, AfterFork);
    if (g_file[0])
    {
        struct sigaction ours = {};
        ours.sa_handler = OnAbort;
        sigemptyset(&ours.sa_mask);
        sigaction(SIGABRT, &ours, &g_earlier_abort);
    }
    for (const int sig : kCrashSignals)
    {
        struct sigaction ours = {};
        ours.sa_sigaction = OnCrash;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        sigaction(sig, &ours, &g_earlier_crash[sig]);
    }
    SetPoisonObserver(TraceFreed);
    g_tracing.store(true, std::memory_order_relaxed);
}

void WriteTraceAtEnd()
{
    if (!g_file[0] || g_file_written.exchange(true))
        return;
    Write(g_file);
}

void WriteTraceOfFailingRun()
{
    if (!g_folder[0] || g_folder_written.exchange(true))
        return;
    const std::string path = std::string(g_folder) + "/random-" + std::to_string(g_run.number) + ".json";
    if (Write(path))
        Say("hosted: the trace of this run is in " + path + "\n");
}

} // namespace hosted::detail
