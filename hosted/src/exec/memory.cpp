// Exec's FreeVec, for the strings that ASPrintf makes: the only memory of
// the stand-in that a program gives back by a call.
#include "src/exec/holdings.h"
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
    free(memory);
}
