/* The host stacks of DOS processes: mapped once, kept after their
   process ends, and reused after their thread has been joined. */

#include "src/dos/process_stacks.h"
#include "src/base/fatal.h"

#include <errno.h>
#include <mutex>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

/* Free stacks kept for later processes; beyond, a freed stack is unmapped.
   Enough for a program that starts a few dozen processes at once; their
   touched pages stay in memory while kept. */
constexpr size_t kKeptStacks = 64;

struct StackPool
{
    std::mutex lock;
    HostStack* free = nullptr; /* newest first: their pages are warm */
    size_t free_count = 0;
    HostStack* ended = nullptr; /* threads that ended their process, not yet joined */
    /* Set when the program exits: a thread that ends later detaches
       itself, and its stack goes with the program. */
    bool exiting = false;
};

/* Made once and never destroyed: process threads may end while static
   destructors run. */
StackPool& Pool()
{
    static StackPool* const pool = new StackPool;
    return *pool;
}

size_t PageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

void Unmap(HostStack* stack)
{
    if (munmap(stack->mapping, stack->mapped) != 0)
        FatalHost("munmap", errno);
    delete stack;
}

HostStack* MapStack(size_t size)
{
    const size_t guard = PageSize();
    void* mapping = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        FatalHost("mmap", errno);
    /* Stacks grow down on every host the stand-in runs on. */
    if (mprotect(mapping, guard, PROT_NONE) != 0)
        FatalHost("mprotect", errno);
    auto* stack = new HostStack;
    stack->mapping = mapping;
    stack->mapped = size + guard;
    stack->size = size;
    return stack;
}

/* Moves the stacks of joined threads to the free list; returns the list
   of those beyond kKeptStacks, to be unmapped outside the lock. */
HostStack* ReapEnded(StackPool& pool)
{
    HostStack* surplus = nullptr;
    HostStack** link = &pool.ended;
    while (HostStack* stack = *link)
    {
        if (pthread_tryjoin_np(stack->thread, nullptr) != 0)
        {
            link = &stack->next; /* still on its way out */
            continue;
        }
        *link = stack->next;
        if (pool.free_count < kKeptStacks)
        {
            stack->next = pool.free;
            pool.free = stack;
            ++pool.free_count;
        }
        else
        {
            stack->next = surplus;
            surplus = stack;
        }
    }
    return surplus;
}

void UnmapAll(HostStack* list)
{
    while (list)
    {
        HostStack* next = list->next;
        Unmap(list);
        list = next;
    }
}

} // namespace

void JoinEndedThreads()
{
    StackPool& pool = Pool();
    std::lock_guard<std::mutex> held(pool.lock);
    pool.exiting = true;
    while (HostStack* stack = pool.ended)
    {
        const int error = pthread_join(stack->thread, nullptr);
        if (error != 0)
            FatalHost("pthread_join", error);
        pool.ended = stack->next;
        stack->next = pool.free; /* kept with the program's memory */
        pool.free = stack;
        ++pool.free_count;
    }
}

HostStack* TakeStack(size_t size)
{
    static const bool joined_at_exit = atexit(JoinEndedThreads) == 0;
    if (!joined_at_exit)
        FatalHost("atexit", ENOMEM);
    StackPool& pool = Pool();
    HostStack* found = nullptr;
    HostStack* surplus = nullptr;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        surplus = ReapEnded(pool);
        for (HostStack** link = &pool.free; *link; link = &(*link)->next)
            if ((*link)->size >= size)
            {
                found = *link;
                *link = found->next;
                --pool.free_count;
                break;
            }
    }
    UnmapAll(surplus);
    if (!found)
        found = MapStack(size);
    found->next = nullptr;
    found->record = nullptr;
    return found;
}

void ReturnUnusedStack(HostStack* stack)
{
    StackPool& pool = Pool();
    {
        std::lock_guard<std::mutex> held(pool.lock);
        if (pool.free_count < kKeptStacks)
        {
            stack->next = pool.free;
            pool.free = stack;
            ++pool.free_count;
            return;
        }
    }
    Unmap(stack);
}

void StackThreadEnds(HostStack* stack)
{
    StackPool& pool = Pool();
    HostStack* surplus = nullptr;
    {
        std::lock_guard<std::mutex> held(pool.lock);
        /* The creator may not have stored the thread yet. */
        stack->thread = pthread_self();
        if (pool.exiting)
        {
            /* Never joined now: pthread_tryjoin_np of a detached thread
               fails, so its stack is never reused either. */
            pthread_detach(stack->thread);
        }
        else
            surplus = ReapEnded(pool);
        stack->next = pool.ended;
        pool.ended = stack;
    }
    UnmapAll(surplus);
}

} // namespace hosted::detail
