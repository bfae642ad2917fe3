// The one way the stand-in's areas stop a program for misuse of a
// platform call (misuse_stops.h): the table's words, filled in.
#include "src/exec/misuse_stops.h"
#include "src/base/fatal.h"

#include <stdarg.h>

namespace hosted::detail {

void StopOnMisuseNow(Misuse misuse, const char* call, const void* object, ...)
{
    va_list args;
    va_start(args, object);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    FatalV(call, object, kMisuseTable[static_cast<int>(misuse)].says, args);
#pragma GCC diagnostic pop
}

} // namespace hosted::detail
