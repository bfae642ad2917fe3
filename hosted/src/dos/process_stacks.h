#ifndef HOSTED_PROCESS_STACKS_H
#define HOSTED_PROCESS_STACKS_H
/* The host stacks of DOS processes, mapped by the stand-in and handed
   from one process to the next.

   A stack that glibc maps for a thread is given back to the kernel in
   part when the thread ends (madvise), and that costs a TLB shoot-down on
   every CPU that runs the program: with several tasks starting and
   ending processes at once, most of the CPU time of a process's life. A
   stack given to pthread_create is left alone by glibc; it is reused once
   the thread that ran on it has been joined (pthread_tryjoin_np, which
   never blocks), so a stack is never reused while its thread still runs
   on it. Process threads are therefore joinable; the ended ones that no
   later creation has joined are joined when the program exits (a thread
   that ends after that detaches itself), and nobody joins a thread that
   never ends.

   Callable from any thread; allocates only when no stack is free. */

#include <pthread.h>
#include <stddef.h>

namespace hosted::detail {

struct TaskRecord;

struct HostStack
{
    void* mapping = nullptr; /* the guard page, then the stack */
    size_t mapped = 0;
    size_t size = 0;              /* usable bytes above the guard */
    pthread_t thread{};           /* the thread on it, once started */
    TaskRecord* record = nullptr; /* the process it runs; set by the creator */
    HostStack* next = nullptr;    /* in the free or the ended list */
    void* Base() const { return static_cast<char*>(mapping) + (mapped - size); }
};

/* A stack of at least size usable bytes (a multiple of the page size):
   a free one, or a new mapping. Death when the host has no memory left. */
HostStack* TakeStack(size_t size);
/* Gives back a stack whose thread was never started. */
void ReturnUnusedStack(HostStack* stack);
/* Called last by the thread on stack: the stack is free once the thread
   has ended and been joined. */
void StackThreadEnds(HostStack* stack);
/* At the program's end (atexit, and the deadlock report before its
   _exit): joins the threads that have ended their process, so that no
   ended thread is left unjoined (ThreadSanitizer reports one, and gives
   its own exit status). Threads that end after it are detached. */
void JoinEndedThreads();

} // namespace hosted::detail

#endif
