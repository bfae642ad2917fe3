#ifndef QOR_TESTS_HOSTED_MEMORY_INSTRUMENTED_H
#define QOR_TESTS_HOSTED_MEMORY_INSTRUMENTED_H
/* The skip of the tests of instrumented code: they run scenarios, and a
   build that links a sanitizer leaves the code uninstrumented
   (qor_instrument_memory does nothing there). */

#include "exploration.h"

#include "src/memory/memory_task.h"

#include <gtest/gtest.h>

#define QOR_SKIP_UNLESS_INSTRUMENTED()                                                                                 \
    do                                                                                                                 \
    {                                                                                                                  \
        QOR_SKIP_UNLESS_SCENARIOS_RUN();                                                                               \
        if (!hosted::detail::g_instrumented)                                                                           \
            GTEST_SKIP() << "the code is not instrumented in a build that links a sanitizer";                         \
    } while (false)

#include <stdlib.h>

/* QOR_HOSTED_RACES=off for the children of one test. */
class DetectorOff
{
public:
    DetectorOff() { setenv("QOR_HOSTED_RACES", "off", 1); }
    ~DetectorOff() { unsetenv("QOR_HOSTED_RACES"); }
    DetectorOff(const DetectorOff&) = delete;
    DetectorOff& operator=(const DetectorOff&) = delete;
};

#endif
