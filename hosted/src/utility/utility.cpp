// utility.library's small services (ClearMem, ASPrintf, Strlcpy,
// CallHookPkt); ASPrintf's strings are freed by Exec's FreeVec
// (exec/memory.cpp).
#include "src/exec/task_records.h"
#include "src/exec/misuse_stops.h"
#include "src/faults/fault_points.h"
#include "src/exec/holdings.h"
#include "src/exec/object_registry.h"

#include <proto/exec.h>
#include <proto/utility.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace hosted::detail;

void UtilityIFace::ClearMem(APTR address, uint32 size)
{
    // A size of 0 returns before the address is checked, so a null address is accepted with it.
    if (size == 0)
        return;
    if (!address)
        StopOnMisuse<Misuse::NoObject>("ClearMem", address, "memory to clear");
    memset(address, 0, size);
}

STRPTR UtilityIFace::ASPrintf(CONST_STRPTR format, ...)
{
    // An injected failure comes before the format check and looks to the caller like a failed
    // allocation: a null result, with nothing registered.
    if (ShouldFail(hosted::Fault::Format))
        return nullptr;
    if (!format)
        StopOnMisuse<Misuse::NoObject>("ASPrintf", format, "format");
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
    // first vsnprintf.
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // n excludes the NUL: "%d" with 42 gives n = 2 and a block of 3 bytes. A negative n is a
    // formatting error and allocates nothing.
    char* text = n < 0 ? nullptr : static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (text)
        vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    if (!text)
        return nullptr;
    Task* me = CurrentTask();
    RegisterObject(text, Resource::String, me);
    Account(Resource::String, me, +1);
    return text;
}

int32 UtilityIFace::Strlcpy(STRPTR dst, CONST_STRPTR src, int32 size)
{
    if (!src)
        StopOnMisuse<Misuse::NoObject>("Strlcpy", dst, "source string");
    const size_t length = strlen(src);
    // With a size of 0 or less nothing is written and dst may be null; the test also keeps size -
    // 1 from wrapping below.
    if (size > 0)
    {
        if (!dst)
            StopOnMisuse<Misuse::NoObject>("Strlcpy", dst, "destination buffer");
        // For "hello" and size 4, n is 3: dst gets "hel" and a NUL, and the result is 5. A result
        // of at least size thus means the copy was cut.
        const size_t n = length < static_cast<size_t>(size) - 1 ? length : static_cast<size_t>(size) - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return static_cast<int32>(length);
}

uint32 UtilityIFace::CallHookPkt(struct Hook* hook, APTR object, APTR message)
{
    if (!hook || !hook->h_Entry)
        StopOnMisuse<Misuse::NoObject>("CallHookPkt", hook, "hook, or a hook without h_Entry");
    // h_Entry is stored as a HOOKFUNC; the entry itself takes the hook, the
    // object and the message, in that order.
    using Entry = uint32 (*)(Hook*, APTR, APTR);
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(hook->h_Entry))(hook, object, message);
}
