#ifndef QOR_TESTS_HOSTED_EMULATOR_H
#define QOR_TESTS_HOSTED_EMULATOR_H
/* The skips of tests that an emulator of another processor cannot run.
   qemu-user (the PowerPC build's, which names itself in QOR_EMULATOR)
   runs a program of the build as a process of its own: /proc/self/exe
   names the program's PowerPC file, which the host cannot start, so a
   program cannot start itself again for a scenario; and /proc/PID/exe,
   cmdline and comm of every emulated program name qemu. */

#include <hosted/schedule.h>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace emulator {

/* Whether the program runs under an emulator. */
inline bool Emulated()
{
    return getenv("QOR_EMULATOR") != nullptr;
}

} // namespace emulator

/* Skips the test, saying reason, when the program runs emulated. */
#define QOR_SKIP_UNDER_EMULATOR(reason)                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        if (emulator::Emulated())                                                                                      \
            GTEST_SKIP() << reason;                                                                                    \
    } while (false)

/* Skips a test whose scenarios cannot run: an emulated program cannot
   start itself again, and a test program that runs under platform or
   random itself explores nothing that it does not explore under host (its
   children choose their own settings), so it leaves that to the run under
   host. A scenario's child is never skipped. */
#define QOR_SKIP_UNLESS_SCENARIOS_RUN()                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        QOR_SKIP_UNDER_EMULATOR("an emulated program cannot start itself again for a scenario");                       \
        if (!hosted::IsScenarioChild() && hosted::CurrentSetting().mode != hosted::Mode::Host)                         \
            GTEST_SKIP() << "scenarios are explored from a test program that runs under host";                         \
    } while (false)

#endif
