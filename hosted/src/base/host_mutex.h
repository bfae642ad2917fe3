#ifndef HOSTED_HOST_MUTEX_H
#define HOSTED_HOST_MUTEX_H
/* Holds a pthread mutex for a scope (the task registry's lock, the
   scheduler's lock: mutexes with static initialisers, usable before any
   constructor runs). A failing lock or unlock is fatal. */

#include "src/base/fatal.h"

#include <pthread.h>

namespace hosted::detail {

class MutexHeld
{
public:
    explicit MutexHeld(pthread_mutex_t& mutex) : m_Mutex(mutex)
    {
        Check(pthread_mutex_lock(&m_Mutex), "pthread_mutex_lock");
    }
    ~MutexHeld() { Check(pthread_mutex_unlock(&m_Mutex), "pthread_mutex_unlock"); }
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
