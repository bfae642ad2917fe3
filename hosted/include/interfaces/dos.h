#ifndef INTERFACES_DOS_H
#define INTERFACES_DOS_H
/* DOS's "main" interface, reached through the global IDOS (proto/dos.h). */

#include <exec/interfaces.h>
#include <dos/dosextens.h>
#include <dos/dostags.h>
#include <hosted/tag_args.h>

struct DOSIFace : Interface
{
    /* Starts a new process running the NP_Entry function; NULL on failure. */
    struct Process* CreateNewProc(const struct TagItem* tags);
    template <typename... A>
    struct Process* CreateNewProcTags(A... tags)
    {
        const auto list = hosted::MakeTags(tags...);
        return CreateNewProc(list.items);
    }
};

#endif
