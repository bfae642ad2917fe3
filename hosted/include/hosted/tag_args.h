#ifndef HOSTED_TAG_ARGS_H
#define HOSTED_TAG_ARGS_H
/* Turns the arguments of a ...Tags() call (tag, data, tag, data, ...,
   TAG_DONE) into a TagItem array on the caller's stack. The platform
   passes tags as 32-bit varargs; on a 64-bit host a pointer does not fit
   that, so the stand-in's ...Tags() calls are templates that convert each
   argument by its own type: no vararg is ever read as the wrong type, and
   nothing is allocated. */

#include <utility/tagitem.h>
#include <stddef.h>
#include <type_traits>

namespace hosted {

template <typename T>
inline uintptr_t TagValue(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else if constexpr (std::is_null_pointer_v<T>)
        return 0;
    else if constexpr (std::is_enum_v<T>)
        return static_cast<uintptr_t>(value);
    else
    {
        static_assert(std::is_integral_v<T>, "a tag or its data must be an integer, an enum or a pointer");
        return static_cast<uintptr_t>(value);
    }
}

/* Holds the items; an odd final TAG_DONE gets the data 0. */
template <size_t N>
struct TagArray
{
    TagItem items[N];
};

template <typename... A>
inline TagArray<(sizeof...(A) + 2) / 2> MakeTags(A... args)
{
    constexpr size_t count = (sizeof...(A) + 2) / 2;
    const uintptr_t values[] = {TagValue(args)..., 0, 0};
    TagArray<count> tags{};
    for (size_t i = 0; i < count; ++i)
    {
        tags.items[i].ti_Tag = static_cast<Tag>(values[2 * i]);
        tags.items[i].ti_Data = values[2 * i + 1];
    }
    return tags;
}

} // namespace hosted

#endif
