/* intuition's easy requester: the formats filled (format_fill.h), then
   shown to a RequesterCapture, at the terminal, or with no terminal on
   standard error. The window, the IDCMP pointer, es_Flags, es_Screen and
   es_TagList change nothing here. */

#include "src/schedule/scheduler.h"
#include "src/requester/format_fill.h"
#include "src/base/write_all.h"
#include "src/requester/requester_capture.h"
#include "src/requester/requester_terminal.h"
#include "src/trace/trace.h"

#include <interfaces/intuition.h>

#include <unistd.h>

namespace hosted::detail {

namespace {

/* The title of a requester whose es_Title is NULL: the platform's own
   title of a requester without a window (with a window it takes the
   window's title; the stand-in has no windows). */
constexpr const char* kDefaultTitle = "System Request";

std::vector<std::string> SplitButtons(const std::string& gadgets)
{
    std::vector<std::string> buttons;
    if (gadgets.empty())
    {
        buttons.emplace_back("OK");
        return buttons;
    }
    size_t from = 0;
    for (;;)
    {
        const size_t bar = gadgets.find('|', from);
        buttons.push_back(gadgets.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return buttons;
        from = bar + 1;
    }
}

/* With no terminal: the requester on standard error, in one write:
       Requester "<title>":
       <text lines>
       Buttons: [<first>] ... [<last>]; no terminal, answered "<last>" */
void WriteToStandardError(const ShownRequester& shown)
{
    std::string out = "Requester \"" + shown.title + "\":\n" + shown.text + "\nButtons:";
    for (const std::string& button : shown.buttons)
        out += " [" + button + "]";
    out += "; no terminal, answered \"" + shown.buttons.back() + "\"\n";
    out = PrintableText(out);
    WriteAll(STDERR_FILENO, out.data(), out.size());
}

} // namespace

} // namespace hosted::detail

using namespace hosted::detail;

int32 IntuitionIFace::EasyRequestArgs(struct Window* /*window*/, const struct EasyStruct* es, uint32* /*idcmp*/,
                                      const hosted::FormatArg* args, size_t count)
{
    SwitchPoint(SwitchAt::EasyRequest);
    if (!es)
        return 0; /* nothing to show: as if cancelled */
    hosted::ShownRequester shown;
    shown.title = es->es_Title ? es->es_Title : kDefaultTitle;
    size_t next = 0;
    FillFormat(shown.text, es->es_TextFormat, args, count, &next);
    std::string gadgets;
    FillFormat(gadgets, es->es_GadgetFormat, args, count, &next);
    shown.buttons = SplitButtons(gadgets);

    int32 answer = 0;
    TraceWaitingRequester(shown.title.c_str());
    const bool answered = CaptureRequester(shown, &answer) || AskAtTerminal(shown, &answer);
    TraceRunning();
    if (answered)
        return answer;
    WriteToStandardError(shown);
    return 0;
}
