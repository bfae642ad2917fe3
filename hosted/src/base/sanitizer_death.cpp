// The sanitizers' death callbacks (sanitizer_death.h).
#include "src/base/sanitizer_death.h"
#include "src/base/write_all.h"

#include <dlfcn.h>
#include <stdlib.h>

extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace hosted::detail {

namespace {

void (*g_hooks[4])() = {};
int g_count = 0;

void RunHooks()
{
    for (int i = 0; i < g_count; ++i)
        g_hooks[i]();
}

// GCC links UndefinedBehaviorSanitizer's runtime beside AddressSanitizer's
// as a library of its own, libubsan, with its own copy of the sanitizers'
// common part: the weak setter reaches AddressSanitizer's copy, and a
// report of UndefinedBehaviorSanitizer dies through the other one's death
// callback, then leaves by _exit. The other copy's setter is found in that
// library itself; where the runtimes are one (Clang) or there is none, the
// library is not loaded and nothing more is needed.
void ArmUndefinedBehaviorDeath()
{
    void* runtime = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (runtime == nullptr)
        return;
    using SetDeathCallback = void (*)(void (*)(void));
    const auto set = reinterpret_cast<SetDeathCallback>(dlsym(runtime, "__sanitizer_set_death_callback"));
    if (set != nullptr && set != __sanitizer_set_death_callback)
        set(RunHooks);
    dlclose(runtime); // it stays loaded: the program links it
}

} // namespace

void AddSanitizerDeathHook(void (*hook)())
{
    if (g_count == static_cast<int>(sizeof g_hooks / sizeof g_hooks[0]))
    {
        // The stand-in's own mistake, not the program's: a fifth hook.
        static const char line[] = "hosted: more than four hooks of the sanitizers' death path\n";
        WriteAll(2, line, sizeof line - 1);
        abort();
    }
    g_hooks[g_count++] = hook;
    if (g_count > 1)
        return;
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(RunHooks);
    ArmUndefinedBehaviorDeath();
}

} // namespace hosted::detail
