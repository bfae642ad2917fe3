// Program start-up and end. Every program that links the stand-in is
// linked with --wrap=main: the C runtime calls __wrap_main, which adopts
// the main thread as a process named after the program, arms the faults
// of QOR_HOSTED_FAULTS, starts the console when it is linked, and calls
// the program's main. At the end, by return from main or by exit(), it
// waits for the NP_Child processes, reports what is still held, and stops
// the console; with QOR_HOSTED_STRICT=1 a non-empty report makes the
// exit status 1.
#include "internal.h"
#include "startup_hooks.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" int __real_main(int argc, char** argv);
extern "C" int __wrap_main(int argc, char** argv);

namespace hosted::detail {

namespace {

std::atomic<Task*> g_main{nullptr};
std::atomic<bool> g_finished{false};

bool Strict()
{
    const char* setting = getenv("QOR_HOSTED_STRICT");
    return setting && strcmp(setting, "1") == 0;
}

// The end of the program, once, by whichever way comes first. True when
// something was still held.
bool Finish()
{
    if (g_finished.exchange(true))
        return false;
    WaitForChildProcesses();
    const bool held = ReportHoldings();
    if (ConsoleStop)
        ConsoleStop();
    return held;
}

void AtExit()
{
    if (Finish() && Strict())
    {
        // exit() cannot change its status from here; end with 1 instead,
        // after flushing what stdio still buffers.
        fflush(nullptr);
        _exit(1);
    }
}

const char* ProgramName(int argc, char** argv)
{
    if (argc < 1 || !argv[0] || !argv[0][0])
        return "program";
    const char* slash = strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

} // namespace

Task* MainTask()
{
    return g_main.load(std::memory_order_acquire);
}

} // namespace hosted::detail

extern "C" int __wrap_main(int argc, char** argv)
{
    using namespace hosted::detail;
    atexit(AtExit);
    ArmFaultsFromEnvironment();
    // main's thread may already be a task, adopted by a constructor that
    // called the API before main.
    if (Task* early = CurrentTaskIfAny())
        RenameTask(RecordOf(early), ProgramName(argc, argv), NT_PROCESS);
    else
        SetCurrentTask(NewTaskRecord(ProgramName(argc, argv), NT_PROCESS));
    g_main.store(CurrentTask(), std::memory_order_release);
    if (ConsoleStart)
        ConsoleStart();
    const int status = __real_main(argc, argv);
    const bool held = Finish();
    return held && Strict() ? 1 : status;
}
