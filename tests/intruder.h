#ifndef QOR_TESTS_INTRUDER_H
#define QOR_TESTS_INTRUDER_H
/* For misuse tests: runs code in a task other than the one that built an
   object. The host thread takes the name "intruder" before its first call
   of the system, so the task it becomes carries that name. */

#include <pthread.h>

#include <thread>

namespace qor_test {

inline constexpr const char* cIntruder = "intruder";

/* Runs fn in the task "intruder" and returns once fn has. */
template <typename F>
void FromIntruder(F fn)
{
    std::thread([&] {
        pthread_setname_np(pthread_self(), cIntruder);
        fn();
    }).join();
}

} // namespace qor_test

#endif
