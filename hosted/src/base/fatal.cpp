// Stopping the program on misuse and on failed host calls.
#include "src/base/fatal.h"
#include "src/base/write_all.h"

#include <atomic>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Written once by Exec before any task exists; constant-initialised, so
// it is valid in static constructors too.
std::atomic<const char* (*)()> g_calling_task_name{nullptr};
std::atomic<void (*)(const char*, const char*, const char*)> g_misuse_observer{nullptr};

const char* CallingTaskName()
{
    const auto name = g_calling_task_name.load(std::memory_order_acquire);
    return name ? name() : "?";
}

// The stop: with an object, "call(object)"; without (named false), the
// call alone.
[[noreturn]] void Die(const char* call, const void* object, const char* what, bool named = true)
{
    // Read the calling task without adopting: a failing thread must not
    // allocate a record on its way out.
    if (const auto observe = g_misuse_observer.load(std::memory_order_acquire))
        observe(call, CallingTaskName(), what);
    char line[1024];
    const int n = named ? snprintf(line, sizeof line, "hosted: %s(%p) in task \"%s\": %s\n", call, object,
                                   CallingTaskName(), what)
                        : snprintf(line, sizeof line, "hosted: %s in task \"%s\": %s\n", call, CallingTaskName(), what);
    if (n > 0)
        WriteAll(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    abort();
}

} // namespace

void SetCallingTaskName(const char* (*name)())
{
    g_calling_task_name.store(name, std::memory_order_release);
}

void SetMisuseObserver(void (*observe)(const char* call, const char* task, const char* what))
{
    g_misuse_observer.store(observe, std::memory_order_release);
}

void Fatal(const char* call, const void* object, const char* what)
{
    Die(call, object, what);
}

void FatalSetting(const char* setting, const char* what)
{
    Die(setting, nullptr, what, false);
}

void FatalF(const char* call, const void* object, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FatalV(call, object, format, args);
}

void FatalV(const char* call, const void* object, const char* format, va_list args)
{
    char what[512];
    vsnprintf(what, sizeof what, format, args);
    Die(call, object, what);
}

void FatalHost(const char* host_call, int error)
{
    char line[512];
    const int n = snprintf(line, sizeof line, "hosted: host call %s failed in task \"%s\": %s (errno %d)\n", host_call,
                           CallingTaskName(), strerror(error), error);
    if (n > 0)
        WriteAll(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    abort();
}

} // namespace hosted::detail
