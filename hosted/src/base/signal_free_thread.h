#ifndef HOSTED_SIGNAL_FREE_THREAD_H
#define HOSTED_SIGNAL_FREE_THREAD_H
/* Starts a thread of the stand-in's own (the scheduler's watchdog, the
   virtual clock's idle watcher) that never takes a host signal: it begins
   with every signal blocked, so the process's handlers (the console's,
   which restore the terminal and raise the breaks) run in the program's
   threads, as they would without it. The thread is detached and runs
   until the process ends. Callable from any thread, at any time, also
   before the console starts. */

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace hosted::detail {

inline void StartSignalFreeThread(void (*body)())
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(body).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace hosted::detail

#endif
