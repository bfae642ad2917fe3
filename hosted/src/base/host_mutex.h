#ifndef HOSTED_HOST_MUTEX_H
#define HOSTED_HOST_MUTEX_H
/* Holds a pthread mutex for a scope (the task registry's lock, the
   scheduler's lock: mutexes with static initialisers, usable before any
   constructor runs). A failing lock or unlock is fatal. Counts the
   calling thread's held mutexes (HostLocksHeld): an inline function of
   the standard library that the stand-in calls under a lock may be the
   instrumented copy of a program's unit (the linker keeps one copy), and
   the tracking of memory (src/memory/) leaves alone what runs so. */

#include "src/base/fatal.h"

#include <pthread.h>

namespace hosted::detail {

extern thread_local int t_host_locks_held;

/* How many MutexHeld the calling thread is inside. */
inline int HostLocksHeld()
{
    return t_host_locks_held;
}

class MutexHeld
{
public:
    explicit MutexHeld(pthread_mutex_t& mutex) : m_Mutex(mutex)
    {
        Check(pthread_mutex_lock(&m_Mutex), "pthread_mutex_lock");
        ++t_host_locks_held;
    }
    ~MutexHeld()
    {
        --t_host_locks_held;
        Check(pthread_mutex_unlock(&m_Mutex), "pthread_mutex_unlock");
    }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;

private:
    static void Check(int error, const char* call)
    {
        if (error != 0)
            FatalHost(call, error);
    }
    pthread_mutex_t& m_Mutex;
};

} // namespace hosted::detail

#endif
