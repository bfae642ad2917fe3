#ifndef INTERFACES_INTUITION_H
#define INTERFACES_INTUITION_H
/* intuition.library's "main" interface: the easy requester. */

#include <exec/interfaces.h>
#include <intuition/intuition.h>
#include <hosted/format_args.h>

struct IntuitionIFace : Interface
{
    /* Shows the requester es describes, its formats filled from args (text
       first, then buttons), and blocks the calling task until the user
       answers. Returns the button chosen: 1, 2, ... from the left, the
       rightmost 0. */
    template <typename... A>
    int32 EasyRequest(struct Window* window, const struct EasyStruct* es, uint32* idcmp, A... args)
    {
        const hosted::FormatArg list[] = {hosted::MakeFormatArg(args)..., hosted::FormatArg()};
        return EasyRequestArgs(window, es, idcmp, list, sizeof...(A));
    }
    int32 EasyRequestArgs(struct Window* window, const struct EasyStruct* es, uint32* idcmp,
                          const hosted::FormatArg* args, size_t count);
};

#endif
