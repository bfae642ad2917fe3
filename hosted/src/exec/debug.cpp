// The system's debug output (DebugPrintF) and its capture for tests.
// QOR_HOSTED_DEBUG, read once at start-up, names where the text goes:
// unset, empty or a no word (0, off, false, no) nowhere; "stderr" or a
// yes word (1, on, true, yes) standard error; "stdout" standard output
// (the words in any case); a text with a "/" is the path of a file that is
// appended to ("./off", "./debug.log"). Any other text is refused, as
// every malformed setting is. Each call's text is written under one lock,
// whole, so that lines of different tasks never mix even where one write
// takes only part of it (a pipe).
#include "src/exec/debug_output.h"
#include "src/faults/fault_points.h"
#include "src/schedule/scheduler.h"
#include "src/base/write_all.h"
#include "src/base/format_text.h"
#include "src/base/malformed_setting.h"
#include "src/base/setting_names.h"
#include "src/base/setting_rule.h"
#include "src/trace/trace.h"

#include <hosted/debug.h>
#include <proto/exec.h>

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

// What a DebugCapture records, linked into the list of live captures.
struct CaptureLines
{
    std::vector<std::string> lines;
    CaptureLines* next = nullptr;
};

pthread_once_t g_once = PTHREAD_ONCE_INIT;
int g_fd = -1;
// Held while one call's text is written to g_fd.
constinit std::mutex g_write_lock;

// The words of QOR_HOSTED_DEBUG besides the yes/no words, and the
// descriptor each names.
struct DestinationWord
{
    const char* word;
    int fd;
};
constexpr DestinationWord cDestinationWords[] = {{"stderr", 2}, {"stdout", 1}};

void OpenDestination()
{
    const char* setting = SettingValue(SettingName::Debug);
    if (!setting)
        return;
    for (const DestinationWord& word : cDestinationWords)
        if (SameWord(setting, word.word))
        {
            g_fd = word.fd;
            return;
        }
    if (const int yes = YesNo(setting); yes >= 0)
    {
        g_fd = yes ? 2 : -1;
        return;
    }
    if (!strchr(setting, '/'))
        MalformedSetting(NameOf(SettingName::Debug), setting,
                         std::string("neither a word nor a file's path (a path has a \"/\": ./") +
                             ShownSetting(setting) + " for a file here)",
                         std::string("stderr or ") + kYesWords + " for standard error, stdout, " + kNoWords +
                             " for nowhere (the words in any case), or a file's path with a \"/\"");
    g_fd = open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_fd < 0)
    {
        char line[512];
        const int n = snprintf(line, sizeof line, "hosted: cannot open %s file \"%s\": %s; debug output is dropped\n",
                               NameOf(SettingName::Debug), setting, strerror(errno));
        if (n > 0)
            WriteAll(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    }
}

// Live captures, newest first. The count lets DebugPrintF skip the lock
// when nobody captures.
constinit std::mutex g_capture_lock;
CaptureLines* g_captures = nullptr;
std::atomic<int> g_capture_count{0};

void Capture(const char* text, size_t length)
{
    if (g_capture_count.load(std::memory_order_acquire) == 0)
        return;
    std::lock_guard<std::mutex> guard(g_capture_lock);
    for (auto* state = g_captures; state; state = state->next)
    {
        size_t start = 0;
        while (start < length)
        {
            const char* newline = static_cast<const char*>(memchr(text + start, '\n', length - start));
            const size_t end = newline ? static_cast<size_t>(newline - text) : length;
            state->lines.emplace_back(text + start, end - start);
            start = end + 1;
        }
    }
}

void Emit(const char* text, size_t length)
{
    pthread_once(&g_once, OpenDestination);
    if (g_fd < 0)
        return;
    std::lock_guard<std::mutex> guard(g_write_lock);
    WriteAll(g_fd, text, length);
}

} // namespace

void EmitDebugLine(const char* text, size_t length)
{
    Emit(text, length);
}

void StartDebugOutput()
{
    pthread_once(&g_once, OpenDestination);
    SetFaultNotice(Emit);
}

} // namespace hosted::detail

void ExecIFace::DebugPrintF(CONST_STRPTR format, ...)
{
    using namespace hosted::detail;
    SwitchPoint(SwitchAt::DebugPrintF);
    // With the output off and nobody capturing, there is nothing to format.
    pthread_once(&g_once, OpenDestination);
    if (g_fd < 0 && g_capture_count.load(std::memory_order_acquire) == 0)
        return;
    char buf[1024];
    char* heap = nullptr;
    size_t length = 0;
    va_list args;
    va_start(args, format);
    const char* text = FormatText(buf, sizeof buf, &heap, &length, format, args);
    va_end(args);
    if (!text)
        return;
    Capture(text, length);
    Emit(text, length);
    // The trace shows the lines the run writes (they may hold addresses,
    // which a run without them keeps out of its trace).
    if (g_fd >= 0)
        TraceDebug(text, length);
    free(heap);
}

namespace hosted {

struct DebugCapture::State : detail::CaptureLines
{};

DebugCapture::DebugCapture() : m_State(new State)
{
    std::lock_guard<std::mutex> guard(detail::g_capture_lock);
    m_State->next = detail::g_captures;
    detail::g_captures = m_State;
    detail::g_capture_count.fetch_add(1, std::memory_order_release);
}

DebugCapture::~DebugCapture()
{
    {
        std::lock_guard<std::mutex> guard(detail::g_capture_lock);
        for (detail::CaptureLines** p = &detail::g_captures; *p; p = &(*p)->next)
            if (*p == m_State)
            {
                *p = m_State->next;
                break;
            }
        detail::g_capture_count.fetch_sub(1, std::memory_order_release);
    }
    delete m_State;
}

std::vector<std::string> DebugCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(detail::g_capture_lock);
    return m_State->lines;
}

} // namespace hosted
