#ifndef INTUITION_INTUITION_H
#define INTUITION_INTUITION_H
/* What the stand-in offers of intuition: the easy requester.
   es_Title is plain text; es_TextFormat and es_GadgetFormat are formats
   whose arguments follow the third argument of IIntuition->EasyRequest,
   the text's first; "|" separates buttons, "\n" body lines. */

#include <exec/types.h>
#include <utility/tagitem.h>

struct Window;
struct Screen;

#include <exec/pack_begin.h>

struct EasyStruct
{
    uint32 es_StructSize;
    uint32 es_Flags;
    CONST_STRPTR es_Title;
    CONST_STRPTR es_TextFormat;
    CONST_STRPTR es_GadgetFormat;
    struct Screen* es_Screen;
    struct TagItem* es_TagList;
};

#include <exec/pack_end.h>

/* es_Flags */
#define ESF_SCREEN   (1UL << 0)
#define ESF_TAGGED   (1UL << 1)
#define ESF_EVENSIZE (1UL << 2)

#endif
