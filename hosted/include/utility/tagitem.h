#ifndef UTILITY_TAGITEM_H
#define UTILITY_TAGITEM_H
/* Tag lists: arrays of (tag, data) pairs ended by TAG_DONE. TAG_IGNORE
   skips its own item, TAG_MORE continues at the list in its data,
   TAG_SKIP skips its own item and the next ti_Data items. */

#include <exec/types.h>

typedef uint32 Tag;

#include <exec/pack_begin.h>

struct TagItem
{
    Tag ti_Tag;
    uintptr_t ti_Data; /* 32 bits on the platform; wide enough for a pointer on any host */
};

#include <exec/pack_end.h>

#define TAG_DONE   ((Tag)0UL)
#define TAG_END    ((Tag)0UL)
#define TAG_IGNORE ((Tag)1UL)
#define TAG_MORE   ((Tag)2UL)
#define TAG_SKIP   ((Tag)3UL)
#define TAG_USER   ((Tag)0x80000000UL)

#endif
