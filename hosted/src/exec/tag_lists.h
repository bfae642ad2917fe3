#ifndef HOSTED_TAG_LISTS_H
#define HOSTED_TAG_LISTS_H
/* Walking tag lists, for the stand-in's own calls that take tags
   (AllocSysObject, CreateNewProc) and for utility.library's NextTagItem,
   FindTagItem and GetTagData, which are these. Exec reads its tags here
   rather than through IUtility, which is an area above it. Pure functions
   of the list; callable from any thread. */

#include <utility/tagitem.h>

#include <stdint.h>

namespace hosted::detail {

/* The next item of *list that is no control tag, advancing *list past
   it. TAG_IGNORE skips its own item, TAG_MORE continues at the list in
   its data (NULL ends the walk), TAG_SKIP skips its own item and the
   ti_Data items after it. At the end (TAG_DONE) it returns NULL and sets
   *list to NULL; a NULL list, or *list NULL, is an empty list. */
TagItem* NextTag(const TagItem** list);

/* The first item of list whose tag is tag, as NextTag walks it; NULL
   when there is none. */
TagItem* FindTag(Tag tag, const TagItem* list);

/* The data of the first item of list whose tag is tag, or fallback when
   there is none. */
uintptr_t TagData(Tag tag, uintptr_t fallback, const TagItem* list);

} // namespace hosted::detail

#endif
