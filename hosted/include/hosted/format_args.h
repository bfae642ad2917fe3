#ifndef HOSTED_FORMAT_ARGS_H
#define HOSTED_FORMAT_ARGS_H
/* Typed arguments for formats filled by the stand-in (the requester's
   texts). The caller's arguments are captured with their real types, so
   that a format read from data can never make the formatter read an
   argument that is not there or read one as the wrong type: a conversion
   without a matching argument is shown literally. */

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

namespace hosted {

struct FormatArg
{
    enum class Kind : uint8_t
    {
        Signed,
        Unsigned,
        Double,
        String,
        Pointer
    };
    Kind kind = Kind::Signed;
    union
    {
        long long i;
        unsigned long long u;
        double d;
        const char* s;
        const void* p;
    };
    FormatArg() : i(0) {}
};

template <typename T>
inline FormatArg MakeFormatArg(T value)
{
    FormatArg a;
    if constexpr (std::is_same_v<std::decay_t<T>, char*> || std::is_same_v<std::decay_t<T>, const char*>)
    {
        a.kind = FormatArg::Kind::String;
        a.s = value;
    }
    else if constexpr (std::is_null_pointer_v<T>)
    {
        a.kind = FormatArg::Kind::Pointer;
        a.p = nullptr;
    }
    else if constexpr (std::is_pointer_v<T>)
    {
        a.kind = FormatArg::Kind::Pointer;
        a.p = reinterpret_cast<const void*>(value);
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        a.kind = FormatArg::Kind::Double;
        a.d = static_cast<double>(value);
    }
    else if constexpr (std::is_enum_v<T>)
    {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<long long>(value);
    }
    else
    {
        static_assert(std::is_integral_v<T>, "a format argument must be a number, a string or a pointer");
        if constexpr (std::is_signed_v<T>)
        {
            a.kind = FormatArg::Kind::Signed;
            a.i = value;
        }
        else
        {
            a.kind = FormatArg::Kind::Unsigned;
            a.u = value;
        }
    }
    return a;
}

} // namespace hosted

#endif
