// Fuzzes QOR_Exception with what comes from outside the library: the
// message, the file name, the code, the line, the title and the button
// text, through the description, both reports (FPrintF to a memory
// stream, PrintF to the debug output under hosted::DebugCapture) and the
// requester (Warn under hosted::RequesterCapture), and through the
// lookups. Some runs arm a fault of the formatter or of the libraries
// first. Nothing may crash, overrun or leak, and with every string given
// and no fault the texts are exactly the report's and the requester's
// templates filled with the given values, a "%" in them shown as a "%".

#include "fuzz_input.h"

#include <hosted/accounting.h>
#include <hosted/debug.h>
#include <hosted/faults.h>
#include <hosted/requester.h>
#include <qor/qor_exception.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kTarget = "exception_fuzz";

// The error table, as the reports name and describe the codes.
const char* const kNames[10] = {"ERR_UNKNOWN",      "ERR_APP_EXISTS",     "ERR_OPEN_LIB", "ERR_OPEN_IFACE",
                                "ERR_OPEN_CATALOG", "ERR_FILE_NOT_FOUND", "ERR_GUI",      "ERR_GUI",
                                "ERR_CX_IGNORE",    "ERR_CX_EXCEPTION"};
const char* const kTexts[10] = {"Unknown Error",
                                "Application exists",
                                "Library <%s> open failed",
                                "Interface <%s> not available",
                                "Catalog <%s> cannot be opened",
                                "File <%s> not found",
                                "General GUI exception",
                                nullptr,
                                nullptr,
                                "%s\nCommodity not available."};

std::string Name(int code)
{
    return code >= 0 && code <= 9 ? kNames[code] : "ERR_USER";
}

std::string Template(int code)
{
    return code >= 0 && code <= 9 && kTexts[code] != nullptr ? kTexts[code] : "%s";
}

std::string Description(int code, const std::string& message)
{
    std::string text = Template(code);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, message);
    return text;
}

std::string CString(const std::string& s)
{
    return std::string(s.c_str());
}

std::string Join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

const char* Maybe(bool present, const std::string& s)
{
    return present ? s.c_str() : nullptr;
}

void Expect(bool ok, const std::string& what)
{
    if (!ok)
        fuzz::Fail(kTarget, what);
}

void Lookups(fuzz::Input& in, QOR_Exception& e, bool faulted)
{
    const int code = static_cast<int32_t>(in.U32()) % 16 - 3;
    Expect(Name(code) == e.GetError(code), "GetError names a code wrongly");
    Expect(Template(code) == e.GetErrorText(code), "GetErrorText gives another template");
    const int len = in.Byte() % 40;
    std::vector<char> buffer(len + 1, '\x7f'); // one guard byte after the len the call is given
    e.GetErrorText(code, buffer.data(), len);
    Expect(buffer[len] == '\x7f', "GetErrorText writes past the buffer's length");
    // Without the utility interface (a fault) the copy may stay empty.
    const std::string copy = len > 0 ? std::string(buffer.data()) : std::string();
    if (len > 0 && !(faulted && copy.empty()))
        Expect(copy == Template(code).substr(0, len - 1), "GetErrorText's copy is not the template cut to the buffer");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t presence = in.Byte();
    const bool has_file = presence & 1, has_message = presence & 2, has_button = presence & 4;
    const bool has_title = presence & 8, has_warn_title = presence & 16, has_warn_button = presence & 32;
    const int code = in.Bit() ? static_cast<int>(in.Byte() % 12) - 1 : static_cast<int32_t>(in.U32());
    const int line = static_cast<int32_t>(in.U32());
    const std::string file = in.String(), message = in.LongString(1500), button = in.String(), title = in.String(),
                      warn_title = in.String(), warn_button = in.String();
    const int answer = in.Byte() % 3;
    const uint8_t fault = in.Byte();

    const hosted::Held before = hosted::HeldBy();
    bool faulted = false;
    if (fault < 48)
    {
        static const hosted::Fault kinds[] = {hosted::Fault::Format, hosted::Fault::OpenLibrary,
                                              hosted::Fault::GetInterface};
        hosted::FailNext(kinds[fault % 3], fault / 3 % 8);
        faulted = true;
    }
    {
        QOR_Exception e(Maybe(has_file, file), line, code, Maybe(has_message, message), Maybe(has_button, button));
        if (has_title)
            e.SetTitle(title.c_str());
        Expect(e.GetErrorCode() == code, "GetErrorCode is not the code given");

        // Which values the texts must show: only when everything was given
        // and nothing failed are they fixed to the character.
        const bool exact = !faulted && has_file && has_message;
        const std::string description = Description(code, CString(message));
        const std::string head = "File: " + CString(file);
        const std::string tail =
            "Exception: " + description + "\nError Code " + std::to_string(code) + " (" + Name(code) + ")\n";

        char* report = nullptr;
        size_t report_size = 0;
        FILE* stream = open_memstream(&report, &report_size);
        if (stream == nullptr)
            fuzz::Fail(kTarget, "open_memstream failed");
        e.FPrintF(stream);
        std::fclose(stream);
        const std::string printed(report, report_size);
        std::free(report);
        if (exact)
            Expect(printed == head + "@ Line: " + std::to_string(line) + "\n" + tail,
                   "FPrintF writes another report than its template filled");

        {
            hosted::DebugCapture debug;
            e.PrintF();
            const std::string traced = Join(debug.Lines(), "\n");
            if (exact)
                Expect(traced + "\n" == printed, "PrintF writes another report than FPrintF");
            else if (!faulted)
                Expect(traced.empty() == printed.empty(), "PrintF and FPrintF disagree on writing a report");
        }

        Lookups(in, e, faulted);

        hosted::RequesterCapture capture(answer);
        const int result = e.Warn(Maybe(has_warn_title, warn_title), Maybe(has_warn_button, warn_button));
        const std::vector<hosted::ShownRequester> shown = capture.Shown();
        Expect(shown.size() <= 1, "Warn shows more than one requester");
        if (shown.empty())
        {
            Expect(faulted, "Warn shows no requester although nothing failed");
            Expect(result == 0, "Warn without a requester does not give 0");
        }
        else
        {
            Expect(result == answer, "Warn does not give the requester's answer");
            const std::string& text = shown[0].text;
            Expect(text.size() <= 1023, "the requester's text is longer than its 1024-byte buffer holds");
            const std::string full = head + " @ Line: " + std::to_string(line) + "\nException: " + description +
                                     "\nError Code: " + std::to_string(code) + " (" + Name(code) + ")";
            if (exact && full.size() <= 1023)
                Expect(text == full, "the requester shows another text than its template filled");
            if (!faulted)
            {
                const std::string shown_title = has_warn_title ? CString(warn_title)
                                                : has_title    ? CString(title)
                                                               : "QOR Error";
                Expect(shown[0].title == shown_title, "the requester's title is not the one set last");
                const bool buttons_given = has_warn_button || has_button;
                const std::string buttons = has_warn_button ? CString(warn_button) : CString(button);
                if (!buttons_given || buttons.empty())
                    Expect(shown[0].buttons.size() == 1, "a requester without button text has not one button");
                // An empty button text shows one button of the stand-in's choosing.
                if (buttons_given && !buttons.empty())
                    Expect(Join(shown[0].buttons, "|") == buttons,
                           "the requester's buttons \"" + Join(shown[0].buttons, "][") +
                               "\" are not the text set last \"" + buttons + "\"");
            }
        }
    }
    hosted::ClearFaults();
    if (hosted::HeldBy() != before)
        fuzz::Fail(kTarget, "an exception holds something after its destruction");
    return 0;
}
