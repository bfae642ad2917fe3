// Program start-up and end, without touching the program's main: wherever
// main lives (the program, a static library such as GoogleTest's
// gtest_main) and in whatever order the program lists its libraries.
//
// Start: QorHostedStartup is a constructor of the highest priority a
// program may use, so it runs before the program's own static
// constructors (and those of every static library linked in). It
// registers the process for the asymmetric fence while main is its only
// thread, registers the built-in timer.device, adopts main's thread as a
// process named after the program, arms the faults of QOR_HOSTED_FAULTS,
// starts the console when it is linked, and gives the idle watcher its
// deadlock report. The interfaces (IExec, IDOS, IUtility) are constant-initialised and valid
// before any constructor runs. The linker keeps this file in every
// program that links the stand-in: the library's link interface names
// QorHostedStartup as undefined (hosted/CMakeLists.txt, qor++.pc).
//
// End: when main returns, or main's thread calls exit(), the thread_local
// objects of main's thread are destroyed before any object of static
// storage duration; one of them, made by the start-up, waits there for
// the NP_Child processes (which may still use the program's static
// objects). The rest of the end is an exit handler, registered first and
// so run last, after the static destructors (a static object gives back
// what it holds there, so it is no leak): it reports what is still held
// and stops the console. With QOR_HOSTED_STRICT on a non-empty report ends
// the program with status 1. An exit() from another task ends the program
// at once, through the same exit handler, without waiting for any
// process: what the others hold or wait for cannot keep it. The
// stand-in's own state is never destroyed, so it is intact there.
#include "src/exec/debug_output.h"
#include "src/base/asymmetric_fence.h"
#include "src/exec/task_records.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/io_devices.h"
#include "src/schedule/idle_watcher.h"
#include "src/schedule/scheduler.h"
#include "src/schedule/replay_line.h"
#include "src/schedule/schedule_settings.h"
#include "src/schedule/virtual_clock.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/base/standard_descriptors.h"
#include "src/base/write_all.h"
#include "src/console/console_start.h"
#include "src/devices/timer_device.h"
#include "src/dos/process_stacks.h"
#include "src/exec/task_report.h"
#include "src/memory/race_detector.h"
#include "src/test_api/scenario_setting.h"
#include "src/schedule/program_time.h"
#include "src/trace/trace.h"
#include "src/trace/trace_control.h"

#include <atomic>
#include <string>
#include <utility>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

std::atomic<bool> g_finished{false};

bool Strict()
{
    static const bool strict = ReadYesNoSetting(SettingName::Strict);
    return strict;
}

// The end of the program, once. True when something was still held.
bool Finish()
{
    if (g_finished.exchange(true))
        return false;
    EndChoiceRecord();
    const bool held = ReportHoldings();
    ReportFaultsAtExit();
    WriteTraceAtEnd();
    if (ConsoleStop)
        ConsoleStop();
    return held;
}

// The exit handler registered first, and so run last.
void End()
{
    const bool held = Finish();
    // A data race fails the run as ThreadSanitizer's report does.
    if (RacesFound())
    {
        WriteReplayLineAtEnd();
        fflush(nullptr);
        _exit(kRaceStatus);
    }
    if (held && Strict())
    {
        WriteReplayLineAtEnd();
        // exit() has its status already; end with 1 instead, after
        // flushing what stdio still buffers.
        fflush(nullptr);
        _exit(1);
    }
}

// Destroyed as main's thread leaves main or calls exit(), before the
// static destructors.
struct EndOfMain
{
    bool armed = false;
    ~EndOfMain()
    {
        if (armed)
            WaitForChildProcesses();
    }
};
thread_local EndOfMain t_end_of_main;

const char* ProgramName(int argc, char** argv)
{
    if (argc < 1 || !argv || !argv[0] || !argv[0][0])
        return "program";
    const char* slash = strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

// The idle watcher's, when no task can run and nothing can come any more
// (idle_watcher.h).
[[noreturn]] void ReportDeadlock()
{
    if (ConsoleStop)
        ConsoleStop();
    /* No task runs, so none is inside stdio: what the program wrote comes
       out before the report. */
    fflush(nullptr);
    static const char line[] = "hosted: no task can run: every task waits, and no timer.device request, "
                               "scripted key or break can wake one\n";
    WriteAll(STDERR_FILENO, line, sizeof line - 1);
    WriteTaskReport(STDERR_FILENO);
    TraceInstantHere(TraceInstant::Deadlock, nullptr);
    WriteTraceAtEnd();
    WriteReplayLineAtEnd();
    JoinEndedThreads(); /* no ended process's thread left unjoined at the _exit */
    _exit(3);
}

// The scheduler's, when under a fair schedule no task makes progress any
// more (fairness.h), on the running task's thread.
[[noreturn]] void ReportNoProgress(const char* why)
{
    if (ConsoleStop)
        ConsoleStop();
    fflush(nullptr);
    static const char head[] = "hosted: no progress: ";
    WriteAll(STDERR_FILENO, head, sizeof head - 1);
    WriteAll(STDERR_FILENO, why, strlen(why));
    WriteAll(STDERR_FILENO, "\n", 1);
    WriteTaskReport(STDERR_FILENO);
    WriteTraceAtEnd();
    WriteReplayLineAtEnd();
    JoinEndedThreads();
    _exit(3);
}

} // namespace

} // namespace hosted::detail

// The C runtime calls the constructors of an executable with main's
// arguments (argc, argv, envp).
extern "C" __attribute__((constructor(101), used)) void QorHostedStartup(int argc, char** argv, char**)
{
    using namespace hosted::detail;
    // Started again from a signal handler to write a trace from its raw
    // records (trace_control.h): only that, before anything else.
    if (argc == 3 && argv && argv[0] && strcmp(argv[0], kTraceConverterName) == 0)
        _exit(ConvertRawTrace(argv[1], argv[2]));
    // First, while main is the only thread: the fence's registration
    // costs microseconds now and tens of milliseconds once the stand-in
    // has started its threads, which the program's first request to
    // timer.device would otherwise wait for.
    AsymmetricFences();
    KeepStandardDescriptors();
    // The built-in device, first among those OpenDevice finds.
    RegisterDevice(&timer_device);
    t_end_of_main.armed = true;
    atexit(End);
    // Every setting is read, and a malformed one refused, before main.
    StartDebugOutput();
    Strict();
    ScenarioRecordFd();
    ArmFaultsFromEnvironment();
    // The schedule: read into one object, which the scheduler takes over.
    Schedule schedule = ReadScheduleSettings();
    ArmReplayLine(schedule);
    // Program time is virtual from here on, before any task reads it.
    if (schedule.setting.virtual_time)
        EnableVirtualClock();
    OnNoProgress(ReportNoProgress);
    const std::string schedule_text = ScheduleText(schedule.setting);
    const bool replayable = schedule.replayable;
    StartScheduler(std::move(schedule));
    StartTrace({ProgramName(argc, argv), hosted::cModeNames[static_cast<int>(ScheduleSetting().mode)],
                schedule_text.c_str(), ScheduleSetting().number, VirtualTime(), replayable},
               ProgramNowNs, ProgramStartNs());
    // main's thread may already be a task, adopted by a constructor of a
    // shared library that called the API.
    if (Task* early = CurrentTaskIfAny())
        RenameTask(RecordOf(early), ProgramName(argc, argv), NT_PROCESS);
    else
    {
        TaskRecord* record = NewTaskRecord(ProgramName(argc, argv), NT_PROCESS);
        SetCurrentTask(record);
        ScheduleNew(&record->sched); /* the first task: it holds the CPU at once */
        ScheduleEnter(&record->sched);
    }
    SetMainTask(CurrentTask());
    TraceName(TaskName(MainTask()), MainTask());
    TraceRunning();
    if (ConsoleStart)
        ConsoleStart();
    // After the console, which takes SIGQUIT itself when it runs; the
    // trace's then writes the trace before either.
    InstallTaskReportOnQuit();
    ArmTraceAtQuit();
    StartIdleWatcher(ReportDeadlock);
}
