// The poison of freed blocks (freed_poison.h).
#include "src/base/freed_poison.h"
#include "src/base/sanitizers.h"

#include <atomic>
#include <malloc.h>
#include <string.h>

namespace hosted::detail {

namespace {

std::atomic<PoisonObserver> g_observer{nullptr};

void Observe(const void* memory, size_t bytes)
{
    // One load serves both the test and the call, so a store in between cannot make the called
    // pointer null.
    if (const PoisonObserver observer = g_observer.load(std::memory_order_relaxed))
        observer(memory, bytes);
}

} // namespace

void SetPoisonObserver(PoisonObserver observer)
{
    g_observer.store(observer, std::memory_order_relaxed);
}

void PoisonBytes(void* memory, size_t bytes)
{
    if (!memory)
        return;
    Observe(memory, bytes);
#ifdef HOSTED_UNDER_ASAN
    (void)bytes;
#else
    auto* bytes_at = static_cast<unsigned char*>(memory);
    const uintptr_t word = kFreedPoison;
    size_t i = 0;
    // memcpy lets memory have any alignment. With 8-byte words and 20 bytes, the loop fills bytes
    // 0 to 15 and stops at i = 16; the memset then clears the last 4, too few for a whole word.
    for (; i + sizeof word <= bytes; i += sizeof word)
        memcpy(bytes_at + i, &word, sizeof word);
    memset(bytes_at + i, 0, bytes - i);
#endif
}

void PoisonBlock(void* block)
{
    if (block)
        PoisonBytes(block, malloc_usable_size(block));
}

} // namespace hosted::detail
