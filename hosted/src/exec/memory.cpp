// Exec's FreeVec, for the strings that ASPrintf makes: the only memory of
// the stand-in that a program gives back by a call. The string is
// poisoned before it goes (freed_poison.h).
#include "src/exec/holdings.h"
#include "src/base/freed_poison.h"
#include "src/exec/object_registry.h"

#include <proto/exec.h>

#include <stdlib.h>

using namespace hosted::detail;

void ExecIFace::FreeVec(APTR memory)
{
    if (!memory)
        return;
    Task* holder = UnregisterObject("FreeVec", memory, Resource::String);
    Account(Resource::String, holder, -1);
    PoisonBlock(memory);
    free(memory);
}
