// Walking tag lists: the one reader of the stand-in's tag lists
// (tag_lists.h), which utility.library's tag calls also use.
#include "src/exec/tag_lists.h"

namespace hosted::detail {

TagItem* NextTag(const TagItem** list)
{
    if (!list)
        return nullptr;
    const TagItem* item = *list;
    while (item)
    {
        switch (item->ti_Tag)
        {
        case TAG_DONE:
            item = nullptr;
            break;
        case TAG_IGNORE:
            ++item;
            break;
        case TAG_MORE:
            // The walk never comes back to the items after TAG_MORE.
            item = reinterpret_cast<const TagItem*>(item->ti_Data);
            break;
        case TAG_SKIP:
            // With ti_Data 2 this moves three items on: past the control item and the two it
            // covers.
            item += item->ti_Data + 1;
            break;
        default:
            *list = item + 1;
            return const_cast<TagItem*>(item);
        }
    }
    *list = nullptr;
    return nullptr;
}

TagItem* FindTag(Tag tag, const TagItem* list)
{
    // list is this function's own copy, so the caller's pointer stays put; control tags are
    // consumed inside NextTag and so never match.
    while (TagItem* item = NextTag(&list))
        if (item->ti_Tag == tag)
            return item;
    return nullptr;
}

uintptr_t TagData(Tag tag, uintptr_t fallback, const TagItem* list)
{
    const TagItem* item = FindTag(tag, list);
    // A tag that is present with data 0 yields 0, not fallback.
    return item ? item->ti_Data : fallback;
}

} // namespace hosted::detail
