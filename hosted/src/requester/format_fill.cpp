/* Format filling for the requester: parses each conversion, checks its
   arguments' kinds, and lets the C library's snprintf format the one
   value with a conversion rebuilt from the parsed parts, so that the
   output follows C's rules to the letter while nothing that the format
   says can make it read a wrong or a missing argument. */

#include "src/requester/format_fill.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

namespace hosted::detail {

namespace {

// Largest width or precision passed on to the C library. It bounds the padding a single conversion
// can ask for, and it keeps the arithmetic in ReadNumber and Clamped within range.
constexpr int kMaxField = 4096;

enum class Length
{
    None,
    Char,
    Short,
    Long,
    LongLong,
    IntMax,
    Size,
    PtrDiff,
    LongDouble
};

// One conversion as Parse reads it. Fill works on its own copy, because it replaces the starred
// numbers and may change flags and length before it rebuilds the pattern.
struct Conversion
{
    char flags[17] = {};
    size_t flag_count = 0;
    bool width_star = false, has_width = false;
    bool precision_star = false, has_precision = false;
    int width = 0, precision = 0;
    Length length = Length::None;
    char type = 0;
};

bool IsFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}

// Reads digits at p and returns the first character after them. Once the value passes kMaxField
// further digits are skipped but not added, so a long run cannot overflow: 99999 stops growing at
// 9999 and gives 4096. With no digits the value is 0, which is what C means by the bare point in
// "%.f".
const char* ReadNumber(const char* p, int* value)
{
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= kMaxField)
            v = v * 10 + (*p - '0');
    *value = v > kMaxField ? kMaxField : static_cast<int>(v);
    return p;
}

/* Parses the conversion after its "%" at p; returns where it ends and
   whether it is one this formatter fills. */
const char* Parse(const char* p, Conversion* c, bool* valid)
{
    *valid = false;
    // A leading 0 is taken here as a flag, so the width that follows starts with 1 to 9: "%08d"
    // gives flag 0 and width 8.
    for (; IsFlag(*p); ++p)
        if (c->flag_count + 1 < sizeof c->flags)
            c->flags[c->flag_count++] = *p;
    // A star only records that an argument is due; its number is not known until Fill reads it.
    if (*p == '*')
    {
        c->width_star = c->has_width = true;
        ++p;
    }
    else if (*p >= '0' && *p <= '9')
    {
        c->has_width = true;
        p = ReadNumber(p, &c->width);
    }
    // Returning with valid still false takes no argument. For "%1$d" the caller shows "%1$" as
    // written and then copies the "d" as ordinary text.
    if (*p == '$')
        return p + 1; /* positional arguments are not supported */
    if (*p == '.')
    {
        c->has_precision = true;
        ++p;
        if (*p == '*')
        {
            c->precision_star = true;
            ++p;
        }
        else
            p = ReadNumber(p, &c->precision);
    }
    // Looking at p[1] stays inside the format, because *p is not the terminator in the cases that
    // do so.
    switch (*p)
    {
    case 'h':
        c->length = (p[1] == 'h') ? Length::Char : Length::Short;
        p += (p[1] == 'h') ? 2 : 1;
        break;
    case 'l':
        c->length = (p[1] == 'l') ? Length::LongLong : Length::Long;
        p += (p[1] == 'l') ? 2 : 1;
        break;
    case 'q':
        c->length = Length::LongLong;
        ++p;
        break;
    case 'j':
        c->length = Length::IntMax;
        ++p;
        break;
    case 'z':
        c->length = Length::Size;
        ++p;
        break;
    case 't':
        c->length = Length::PtrDiff;
        ++p;
        break;
    case 'L':
        c->length = Length::LongDouble;
        ++p;
        break;
    default:
        break;
    }
    // The format ended inside a conversion, as in "%5l". Stepping past the terminator would send
    // the caller's loop beyond the string, and strchr below would accept a 0 type, since it also
    // finds a string's terminator.
    if (*p == '\0')
        return p;
    c->type = *p;
    *valid = strchr("diouxXcspeEfFgGaAn", c->type) != nullptr;
    return p + 1;
}

bool IsInteger(const FormatArg& a)
{
    return a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned;
}

// For arguments that passed IsInteger only. An unsigned value above the signed range comes out
// negative, with the same bits.
long long AsSigned(const FormatArg& a)
{
    return a.kind == FormatArg::Kind::Signed ? a.i : static_cast<long long>(a.u);
}

unsigned long long AsUnsigned(const FormatArg& a)
{
    return a.kind == FormatArg::Kind::Signed ? static_cast<unsigned long long>(a.i) : a.u;
}

// Limits a starred width or precision on both sides but keeps its sign, which has a meaning in
// Fill. The lower bound also lets the width be negated without overflow.
int Clamped(long long v)
{
    return v > kMaxField ? kMaxField : v < -kMaxField ? -kMaxField : static_cast<int>(v);
}

/* Formats one value with pattern into out; false on the C library's error. */
template <typename T>
bool Emit(std::string& out, const char* pattern, T value)
{
    char buf[256];
    const int n = snprintf(buf, sizeof buf, pattern, value);
    if (n < 0)
        return false;
    // The count from snprintf leaves out the terminator, so 255 characters fit and 256 were cut
    // short. Appending by count also keeps the zero byte that "%c" makes of 0.
    if (static_cast<size_t>(n) < sizeof buf)
    {
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Too long for buf, so it is formatted again straight into out. With n = 300 the string grows
    // by 301 to hold the terminator snprintf writes, then drops that one byte.
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    snprintf(&out[at], static_cast<size_t>(n) + 1, pattern, value);
    out.resize(at + static_cast<size_t>(n));
    return true;
}

const char* LengthText(Length length)
{
    switch (length)
    {
    case Length::Char:
        return "hh";
    case Length::Short:
        return "h";
    case Length::Long:
        return "l";
    case Length::LongLong:
        return "ll";
    case Length::IntMax:
        return "j";
    case Length::Size:
        return "z";
    case Length::PtrDiff:
        return "t";
    case Length::LongDouble:
        return "L";
    case Length::None:
        break;
    }
    return "";
}

// A variadic call does not convert its argument to suit the pattern, so the named cases cast v to
// the type their modifier makes snprintf read. Plain "%d" narrows to int: 4294967297 prints as 1.
bool EmitSigned(std::string& out, const char* pattern, Length length, long long v)
{
    switch (length)
    {
    case Length::Long:
        return Emit(out, pattern, static_cast<long>(v));
    case Length::LongLong:
        return Emit(out, pattern, v);
    case Length::IntMax:
        return Emit(out, pattern, static_cast<intmax_t>(v));
    case Length::Size:
        return Emit(out, pattern, static_cast<ssize_t>(v));
    case Length::PtrDiff:
        return Emit(out, pattern, static_cast<ptrdiff_t>(v));
    default:
        return Emit(out, pattern, static_cast<int>(v)); /* hh and h narrow it themselves */
    }
}

bool EmitUnsigned(std::string& out, const char* pattern, Length length, unsigned long long v)
{
    switch (length)
    {
    case Length::Long:
        return Emit(out, pattern, static_cast<unsigned long>(v));
    case Length::LongLong:
        return Emit(out, pattern, v);
    case Length::IntMax:
        return Emit(out, pattern, static_cast<uintmax_t>(v));
    case Length::Size:
        return Emit(out, pattern, static_cast<size_t>(v));
    case Length::PtrDiff:
        return Emit(out, pattern, static_cast<size_t>(v));
    default:
        return Emit(out, pattern, static_cast<unsigned>(v));
    }
}

/* Fills one parsed conversion from its arguments; false: show it literally. */
bool Fill(std::string& out, Conversion c, const FormatArg* const* taken)
{
    using Kind = FormatArg::Kind;
    // Index into taken, which holds the arguments in C's order: width, precision, value. "%*.*f"
    // with 8, 2 and 3.14159 formats the third with "%8.2f".
    size_t used = 0;
    if (c.width_star)
    {
        if (!IsInteger(*taken[used]))
            return false;
        c.width = Clamped(AsSigned(*taken[used++]));
        if (c.width < 0)
        {
            c.width = -c.width;
            c.flags[c.flag_count++] = '-'; /* room: one place is kept free */
        }
    }
    if (c.precision_star)
    {
        if (!IsInteger(*taken[used]))
            return false;
        // As in C, a negative starred precision counts as none given, so "%.*f" with -1 prints the
        // default six decimals.
        c.precision = Clamped(AsSigned(*taken[used++]));
        if (c.precision < 0)
            c.has_precision = false;
    }
    const FormatArg& a = *taken[used];

    const char type = c.type;
    const bool integer = strchr("diouxX", type) != nullptr;
    const bool floating = strchr("eEfFgGaA", type) != nullptr;
    // The kind is settled here, before the value is read below, so that a mismatch leaves out
    // untouched.
    bool fits = false;
    if (type == 'd' || type == 'i')
        fits = IsInteger(a);
    else if (integer)
        fits = IsInteger(a) || ((type == 'x' || type == 'X') && a.kind == Kind::Pointer);
    else if (type == 'c')
        fits = IsInteger(a) && (c.length == Length::None || c.length == Length::Long);
    else if (type == 's')
        fits = a.kind == Kind::String && c.length == Length::None;
    else if (type == 'p')
        fits = (a.kind == Kind::Pointer || a.kind == Kind::String) && c.length == Length::None;
    else if (floating)
        fits = a.kind == Kind::Double &&
               (c.length == Length::None || c.length == Length::Long || c.length == Length::LongDouble);
    if (!fits)
        return false; /* %n included: it never fits */

    // Replaces whatever length was written, so "%hhx" does not cut an address down to one byte. It
    // has to agree with the unsigned long passed to Emit below.
    if (integer && a.kind == Kind::Pointer)
        c.length = Length::Long; /* the whole address */
    if (floating && c.length == Length::Long)
        c.length = Length::None; /* %lf is %f */

    // Stars are now plain digits, so snprintf reads exactly one value: "%-*.3lf" with width 8
    // becomes "%-8.3f".
    char pattern[64];
    int n = snprintf(pattern, sizeof pattern, "%%%s", c.flags);
    if (c.has_width)
        n += snprintf(pattern + n, sizeof pattern - n, "%d", c.width);
    if (c.has_precision)
        n += snprintf(pattern + n, sizeof pattern - n, ".%d", c.precision);
    snprintf(pattern + n, sizeof pattern - n, "%s%c", LengthText(c.length), type);

    if (type == 'd' || type == 'i')
        return EmitSigned(out, pattern, c.length, AsSigned(a));
    if (integer)
    {
        if (a.kind == Kind::Pointer)
            return Emit(out, pattern, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(a.p)));
        return EmitUnsigned(out, pattern, c.length, AsUnsigned(a));
    }
    // With "%lc" the C library fails on a character the locale cannot encode; Emit then returns
    // false and the conversion is shown as written.
    if (type == 'c')
        return c.length == Length::Long ? Emit(out, pattern, static_cast<wint_t>(AsUnsigned(a)))
                                        : Emit(out, pattern, static_cast<int>(AsSigned(a)));
    // C leaves a null pointer for "%s" undefined, so the text is supplied here.
    if (type == 's')
        return Emit(out, pattern, a.s ? a.s : "(null)");
    if (type == 'p')
        return Emit(out, pattern, a.kind == Kind::String ? static_cast<const void*>(a.s) : a.p);
    if (c.length == Length::LongDouble)
        return Emit(out, pattern, static_cast<long double>(a.d));
    return Emit(out, pattern, a.d);
}

} // namespace

// The caller keeps next between calls, so a second format goes on with the arguments the first one
// left, as the button format does after the text in EasyRequestArgs.
void FillFormat(std::string& out, const char* format, const FormatArg* args, size_t count, size_t* next)
{
    if (!format)
        return;
    const char* p = format;
    while (*p)
    {
        const char* percent = strchr(p, '%');
        if (!percent)
        {
            out.append(p);
            return;
        }
        out.append(p, static_cast<size_t>(percent - p));
        // Only an adjacent pair counts. "%5%" goes through Parse, which refuses it, and is shown
        // as written.
        if (percent[1] == '%')
        {
            out.push_back('%');
            p = percent + 2;
            continue;
        }
        Conversion c;
        bool valid;
        const char* end = Parse(percent + 1, &c, &valid);
        p = end;
        if (valid)
        {
            const size_t need = size_t{c.width_star} + size_t{c.precision_star} + 1;
            const FormatArg* taken[3];
            size_t have = 0;
            // Arguments taken for a conversion that then fails are not given back. With one
            // argument left, "%*d" needs two, uses up the one and is shown as written.
            while (have < need && *next < count)
                taken[have++] = &args[(*next)++];
            // The count is tested first because Fill reads every slot the conversion needs, and
            // slots past have are not set.
            if (have == need && Fill(out, c, taken))
                continue;
        }
        out.append(percent, static_cast<size_t>(end - percent));
    }
}

} // namespace hosted::detail
