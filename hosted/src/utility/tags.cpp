// Tag lists: NextTagItem, FindTagItem, GetTagData, through Exec's one
// reader of tag lists (exec/tag_lists.h), which says how each control tag
// is walked.

#include "src/exec/tag_lists.h"

#include <proto/utility.h>

struct TagItem* UtilityIFace::NextTagItem(const struct TagItem** list)
{
    return hosted::detail::NextTag(list);
}

struct TagItem* UtilityIFace::FindTagItem(Tag tag, const struct TagItem* list)
{
    return hosted::detail::FindTag(tag, list);
}

uintptr_t UtilityIFace::GetTagData(Tag tag, uintptr_t defaultValue, const struct TagItem* list)
{
    return hosted::detail::TagData(tag, defaultValue, list);
}
