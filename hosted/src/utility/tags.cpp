// Tag lists: NextTagItem, FindTagItem, GetTagData. TAG_IGNORE skips its
// own item, TAG_MORE continues at the list in its data (NULL ends the
// walk), TAG_SKIP skips its own item and the ti_Data items after it.

#include <proto/utility.h>

struct TagItem* UtilityIFace::NextTagItem(const struct TagItem** list)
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
            item = reinterpret_cast<const TagItem*>(item->ti_Data);
            break;
        case TAG_SKIP:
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

struct TagItem* UtilityIFace::FindTagItem(Tag tag, const struct TagItem* list)
{
    while (TagItem* item = NextTagItem(&list))
        if (item->ti_Tag == tag)
            return item;
    return nullptr;
}

uintptr_t UtilityIFace::GetTagData(Tag tag, uintptr_t defaultValue, const struct TagItem* list)
{
    const TagItem* item = FindTagItem(tag, list);
    return item ? item->ti_Data : defaultValue;
}
