// Stable names of memory (address_names.h).
#include "src/memory/address_names.h"
#include "src/schedule/splitmix.h"

#include <dlfcn.h>
#include <string.h>

namespace hosted::detail {

namespace {

uint64_t HashOfText(const char* text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char* c = text; *c; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 0x100000001b3ull;
    return hash;
}

uint64_t NonZero(uint64_t name)
{
    return name != 0 ? name : 1;
}

} // namespace

uint64_t NameOfMemory(uintptr_t address, MemoryTask* me)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fbase)
    {
        // By the file's last component: the program's path may differ
        // between the run that found the name and the one that uses it.
        const char* file = info.dli_fname ? info.dli_fname : "";
        const char* slash = strrchr(file, '/');
        const uint64_t offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
        return NonZero(Mix64(HashOfText(slash ? slash + 1 : file) ^ (offset * 0x9e3779b97f4a7c15ull)));
    }
    const uint64_t task = me->scheduled ? me->scheduled->stable_id : 0;
    return NonZero(Mix64(task ^ (++me->first_touches * 0xbf58476d1ce4e5b9ull) ^ 0x94d049bb133111ebull));
}

} // namespace hosted::detail
