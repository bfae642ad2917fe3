// Fuzzes the requester's format filling: IIntuition->EasyRequest with
// formats and typed arguments taken from the input, under
// hosted::RequesterCapture. Two kinds of run:
// - free: any title, text format and button format (NULL included for the
//   title and the buttons), any number of arguments of any type: nothing
//   may crash or read past its arguments, the title shows as plain text,
//   a format without conversions shows as it is, and the answer given is
//   the result;
// - checked: a text format made of literal pieces and conversions with
//   flags, width and precision, each with an argument of its type: the
//   text shows as C's snprintf formats it, and "%" inside a string
//   argument shows literally.

#include "fuzz_input.h"

#include <hosted/accounting.h>
#include <hosted/format_args.h>
#include <hosted/requester.h>
#include <proto/exec.h>
#include <proto/intuition.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

const char* const kTarget = "requester_fuzz";

// Cuts a string at its first NUL, which is as far as a reader of c_str() gets, so comparisons use
// only what could be shown.
std::string CString(const std::string& s)
{
    return std::string(s.c_str());
}

// Keeps empty parts, so n separators give n + 1 parts: "a||b" gives "a", "" and "b", and an empty
// string gives one empty part.
std::vector<std::string> Split(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = s.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(s.substr(start, end - start));
    parts.push_back(s.substr(start));
    return parts;
}

// Buttons as a reader sees them: [a][b].
std::string Join(const std::vector<std::string>& buttons)
{
    // The brackets keep an empty button visible in a failure message, as [].
    std::string out;
    for (const std::string& b : buttons)
        out += "[" + b + "]";
    return out;
}

// One conversion of a checked run, its argument and what C makes of it.
void AddConversion(fuzz::Input& in, std::deque<std::string>& strings, std::vector<hosted::FormatArg>& args,
                   std::string& format, std::string& expected)
{
    // These four bytes are read for every kind, also where the kind ignores some of them, so each
    // piece starts with the same layout in the input.
    const uint8_t kind = in.Byte() % 7;
    const uint8_t flag_bits = in.Byte();
    const int width = in.Byte() % 24;
    const int precision = in.Byte() % 12;
    const bool use_width = flag_bits & 0x10, use_precision = flag_bits & 0x20;
    std::string conversion = "%";
    // Bit i of flag_bits picks the i-th allowed character. With "-+ 0", the bits 0x09 append "-"
    // and "0".
    auto flags = [&](const char* allowed) {
        for (const char* f = allowed; *f; ++f)
            if (flag_bits & (1u << (f - allowed)))
                conversion += *f;
    };
    // Must run after flags and before the conversion letter, since printf wants flags, width,
    // precision and letter in that order.
    auto size = [&](bool precision_allowed) {
        if (use_width)
            conversion += std::to_string(width);
        if (use_precision && precision_allowed)
            conversion += "." + std::to_string(precision);
    };
    // Large enough for the longest piece: strings have at most 64 characters, widths stop at 23,
    // precisions at 11, and the doubles have at most seven digits before the point.
    char buffer[512];
    switch (kind)
    {
    case 0:
    { // %d with an int32
        const int32_t value = static_cast<int32_t>(in.U32());
        flags("-+ 0");
        size(true);
        conversion += "d";
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
        args.push_back(hosted::MakeFormatArg(value));
        break;
    }
    case 1:
    { // %u, %x, %X with a uint32
        const uint32_t value = in.U32();
        flags("-0#");
        size(true);
        conversion += "uxX"[in.Byte() % 3];
        // C leaves "#" with %u undefined, so snprintf could not serve as the reference. "%-#8u"
        // becomes "%-8u".
        if (conversion.back() == 'u' && conversion.find('#') != std::string::npos)
            conversion.erase(conversion.find('#'), 1);
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
        args.push_back(hosted::MakeFormatArg(value));
        break;
    }
    case 2:
    { // %lld with an int64
        const int64_t value = (int64_t(in.U32()) << 32) | in.U32();
        flags("-+ 0");
        // The precision bit is ignored here, so this conversion gets a width at most.
        size(false);
        conversion += "lld";
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), static_cast<long long>(value));
        args.push_back(hosted::MakeFormatArg(static_cast<long long>(value)));
        break;
    }
    case 3:
    { // %s with a string, possibly holding '%'
        // A deque leaves its elements in place when it grows at the end, so the c_str() pointers
        // of earlier pieces stay valid while later strings are added.
        strings.push_back(CString(in.String(64)));
        flags("-");
        size(true);
        conversion += "s";
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), strings.back().c_str());
        args.push_back(hosted::MakeFormatArg(strings.back().c_str()));
        break;
    }
    case 4:
    { // %f, %e, %g with a double of moderate size
        // Dividing by a power of two is exact, so the value has no rounding error of its own: 1536
        // gives 1.5. The magnitude is at most 2097152.
        const double value = static_cast<int32_t>(in.U32()) / 1024.0;
        flags("-+ 0#");
        size(true);
        conversion += "feg"[in.Byte() % 3];
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
        args.push_back(hosted::MakeFormatArg(value));
        break;
    }
    case 5: // "%%"
        // Takes no argument: the format gets two characters and the expected text a single "%".
        conversion = "%%";
        std::snprintf(buffer, sizeof buffer, "%%");
        break;
    default:
    { // a literal piece without '%'
        // Replaces the "%" that conversion started with. Any "%" in the piece becomes "#", as it
        // would otherwise start a conversion and take an argument meant for a later piece.
        conversion = CString(in.String(16));
        for (char& c : conversion)
            if (c == '%')
                c = '#';
        std::snprintf(buffer, sizeof buffer, "%s", conversion.c_str());
        break;
    }
    }
    // Both strings grow in step, piece by piece, so at the end expected is what C makes of the
    // whole format.
    format += conversion;
    expected += buffer;
}

// Holds the library and its interface for one run. iface stays NULL if either step fails, which
// the caller has to check before using it.
struct Intuition
{
    Library* base = nullptr;
    IntuitionIFace* iface = nullptr;
    Intuition()
    {
        base = IExec->OpenLibrary("intuition.library", 50);
        if (base != nullptr)
            iface = reinterpret_cast<IntuitionIFace*>(IExec->GetInterface(base, "main", 1, nullptr));
    }
    ~Intuition()
    {
        // Releases in reverse order, the interface before the library it came from, and only what
        // was obtained.
        if (iface != nullptr)
            IExec->DropInterface(reinterpret_cast<Interface*>(iface));
        if (base != nullptr)
            IExec->CloseLibrary(base);
    }
    // A copy would release the same interface and library a second time.
    Intuition(const Intuition&) = delete;
    Intuition& operator=(const Intuition&) = delete;
};

// Formats and arguments need not match here, so no full text can be predicted. The checks cover
// the title, the result, and texts or buttons whose outcome does not depend on arguments.
void FreeRun(fuzz::Input& in, IntuitionIFace* intuition, int answer)
{
    const bool has_title = in.Bit(), has_buttons = in.Bit();
    const std::string title = in.String(), text = in.LongString(2048), buttons = in.String();
    std::deque<std::string> strings;
    std::vector<hosted::FormatArg> args;
    const size_t count = in.Byte() % 9;
    for (size_t i = 0; i < count; ++i)
    {
        switch (in.Byte() % 6)
        {
        case 0:
            args.push_back(hosted::MakeFormatArg(static_cast<int32_t>(in.U32())));
            break;
        case 1:
            args.push_back(hosted::MakeFormatArg(in.U32()));
            break;
        case 2:
            // Even the largest value, 2^32 - 1 shifted by 31, stays below 2^63 and so fits the
            // signed type.
            args.push_back(hosted::MakeFormatArg(static_cast<long long>(in.U32()) << 31));
            break;
        case 3:
            args.push_back(hosted::MakeFormatArg(static_cast<double>(in.U32()) / 3.0));
            break;
        case 4:
            // Unlike in a checked run the string is not cut, so it may hold a NUL, where a reader
            // of the pointer stops.
            strings.push_back(in.String(64));
            args.push_back(hosted::MakeFormatArg(strings.back().c_str()));
            break;
        default:
            args.push_back(hosted::MakeFormatArg(static_cast<const void*>(&strings)));
            break;
        }
    }
    // This extra element is not counted in the size passed below. With count 0 it also gives
    // data() a real element to point to.
    args.push_back(hosted::FormatArg());

    EasyStruct es{sizeof(EasyStruct),
                  static_cast<uint32>(in.Byte() % 8),
                  has_title ? title.c_str() : nullptr,
                  text.c_str(),
                  has_buttons ? buttons.c_str() : nullptr,
                  nullptr,
                  nullptr};
    hosted::RequesterCapture capture(answer);
    const int32 result = intuition->EasyRequestArgs(nullptr, &es, nullptr, args.data(), args.size() - 1);
    const std::vector<hosted::ShownRequester> shown = capture.Shown();
    // Comes first, because the checks below read shown[0].
    if (shown.size() != 1)
        fuzz::Fail(kTarget, "a requester was not recorded once");
    if (result != answer)
        fuzz::Fail(kTarget, "the requester's result is not the answer given");
    if (has_title && shown[0].title != CString(title))
        fuzz::Fail(kTarget, "the title is not shown as plain text");
    // Looks for "%" only in the part before a NUL: the bytes "a", NUL, "%" count as the plain text
    // "a".
    if (CString(text).find('%') == std::string::npos && shown[0].text != CString(text))
        fuzz::Fail(kTarget, "a text without conversions is not shown as it is");
    // An empty button format shows one button of the stand-in's choosing.
    if (has_buttons && !CString(buttons).empty() && CString(buttons).find('%') == std::string::npos && count == 0 &&
        shown[0].buttons != Split(CString(buttons), '|'))
        fuzz::Fail(kTarget, "buttons \"" + CString(buttons) + "\" show as \"" + Join(shown[0].buttons) +
                                "\", not as the parts between '|'");
}

// Builds the format and C's result side by side, shows the format once and requires the same text,
// character for character.
void CheckedRun(fuzz::Input& in, IntuitionIFace* intuition, int answer)
{
    std::deque<std::string> strings;
    std::vector<hosted::FormatArg> args;
    std::string format, expected;
    const size_t pieces = 1 + in.Byte() % 12;
    for (size_t i = 0; i < pieces; ++i)
        AddConversion(in, strings, args, format, expected);
    // Taken before the button's argument is added. A text with two arguments gives 2, the list
    // then grows to 4, and the call below is told 3, which leaves out the closing default element.
    const size_t text_args = args.size();
    // The buttons' own conversions follow the text's arguments.
    const uint32_t button_number = in.U32();
    args.push_back(hosted::MakeFormatArg(button_number));
    args.push_back(hosted::FormatArg());
    const std::string buttons_format = "Ok %u|Cancel";

    EasyStruct es{sizeof(EasyStruct), 4, "Checked", format.c_str(), buttons_format.c_str(), nullptr, nullptr};
    hosted::RequesterCapture capture(answer);
    const int32 result = intuition->EasyRequestArgs(nullptr, &es, nullptr, args.data(), text_args + 1);
    const std::vector<hosted::ShownRequester> shown = capture.Shown();
    if (shown.size() != 1 || result != answer)
        fuzz::Fail(kTarget, "a checked requester was not recorded once with its answer");
    if (shown[0].text != expected)
        fuzz::Fail(kTarget, "format \"" + format + "\" shows \"" + shown[0].text + "\", C gives \"" + expected + "\"");
    // For button_number 7 the buttons must be "Ok 7" and "Cancel". If the text took too many or
    // too few arguments, %u would read another element.
    const std::vector<std::string> buttons{"Ok " + std::to_string(button_number), "Cancel"};
    if (shown[0].buttons != buttons)
        fuzz::Fail(kTarget, "the buttons' conversions do not take the arguments after the text's");
}

} // namespace

// Runs one free or checked requester and then a fixed typed one, with the library open only inside
// the inner block. Empty input reads as zeros, so it makes a free run with an empty text and the
// answer 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    // Taken before the library is opened, as the baseline for the comparison at the end.
    const hosted::Held before = hosted::HeldBy();
    {
        Intuition intuition;
        if (intuition.iface == nullptr)
            fuzz::Fail(kTarget, "intuition.library cannot be opened");
        const int answer = in.Byte() % 4;
        if (in.Bit())
            CheckedRun(in, intuition.iface, answer);
        else
            FreeRun(in, intuition.iface, answer);

        // The typed template, as applications call it.
        const std::string word = CString(in.String(32));
        // The text takes the first four arguments and the button format the fifth, "Yes". A "%" in
        // word must show literally.
        const EasyStruct es{sizeof(EasyStruct), 0, "Typed", "%s=%d (%lu) %.1f", "%s|No", nullptr, nullptr};
        // The run's own capture ended when its function returned, so this one must record just the
        // typed requester.
        hosted::RequesterCapture capture(0);
        intuition.iface->EasyRequest(nullptr, &es, nullptr, word.c_str(), -5, 7ul, 2.25, "Yes");
        const std::vector<hosted::ShownRequester> shown = capture.Shown();
        // 2.25 is exact in binary and lies halfway between 2.2 and 2.3, so either rounding is
        // accepted.
        if (shown.size() != 1 || (shown[0].text != word + "=-5 (7) 2.2" && shown[0].text != word + "=-5 (7) 2.3"))
            fuzz::Fail(kTarget, "the typed template fills its arguments wrongly");
        if (shown[0].buttons != std::vector<std::string>{"Yes", "No"})
            fuzz::Fail(kTarget, "the typed template's buttons are wrong");
    }
    // Stands after the block, when the captures, the interface and the library have been released.
    // Inside it, the open library would still be held.
    if (hosted::HeldBy() != before)
        fuzz::Fail(kTarget, "the run holds something it did not hold before");
    return 0;
}
