#ifndef INTERFACES_UTILITY_H
#define INTERFACES_UTILITY_H
/* utility.library's "main" interface. */

#include <exec/interfaces.h>
#include <utility/tagitem.h>
#include <utility/hooks.h>

struct UtilityIFace : Interface
{
    void ClearMem(APTR address, uint32 size);
    /* A new string with the formatted text, freed with IExec->FreeVec; NULL when it cannot be made. */
    STRPTR ASPrintf(CONST_STRPTR format, ...) __attribute__((format(printf, 2, 3)));
    /* Copies at most size-1 characters, terminates when size > 0, returns the length of src. */
    int32 Strlcpy(STRPTR dst, CONST_STRPTR src, int32 size);
    uint32 CallHookPkt(struct Hook* hook, APTR object, APTR message);

    /* Tag lists (utility/tagitem.h). */
    struct TagItem* NextTagItem(const struct TagItem** list);
    struct TagItem* FindTagItem(Tag tag, const struct TagItem* list);
    uintptr_t GetTagData(Tag tag, uintptr_t defaultValue, const struct TagItem* list);
};

#endif
