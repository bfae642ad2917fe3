// The poison of freed blocks (freed_poison.h).
#include "src/base/freed_poison.h"
#include "src/base/sanitizers.h"

#include <malloc.h>
#include <string.h>

namespace hosted::detail {

void PoisonBytes(void* memory, size_t bytes)
{
#ifdef HOSTED_UNDER_ASAN
    (void)memory;
    (void)bytes;
#else
    if (!memory)
        return;
    auto* bytes_at = static_cast<unsigned char*>(memory);
    const uintptr_t word = kFreedPoison;
    size_t i = 0;
    for (; i + sizeof word <= bytes; i += sizeof word)
        memcpy(bytes_at + i, &word, sizeof word);
    memset(bytes_at + i, 0, bytes - i);
#endif
}

void PoisonBlock(void* block)
{
#ifdef HOSTED_UNDER_ASAN
    (void)block;
#else
    if (block)
        PoisonBytes(block, malloc_usable_size(block));
#endif
}

} // namespace hosted::detail
