/* The requester at a terminal: a framed box drawn on the controlling
   terminal, answered by one key read in non-canonical mode without echo.
   Only the terminal's input modes change (ICANON, ECHO, ISIG, IEXTEN), and
   they are put back as they were, whatever the console had set. Keys typed
   before the box appeared are discarded, so that no earlier key answers
   it. ISIG is off while it waits, so Ctrl-C is a key here (the same as
   Esc) rather than a signal that would leave the terminal in that mode. */

#include "src/requester/requester_terminal.h"
#include "src/console/console_keys.h"
#include "src/base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace hosted::detail {

namespace {

struct Line
{
    std::string bytes;
    size_t width; /* in columns: one per character */
};

size_t SequenceLength(const std::string& s, size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k, unsigned lo, unsigned hi) {
        if (i + k >= s.size())
            return false;
        const auto c = static_cast<unsigned char>(s[i + k]);
        return c >= lo && c <= hi;
    };
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1, 0x80, 0xBF) && !(b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF)
    {
        const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4)
    {
        const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

/* Columns of s[from, to) (printable text). */
size_t Width(const std::string& s, size_t from, size_t to)
{
    size_t width = 0;
    for (size_t i = from; i < to; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            ++width;
    return width;
}

size_t NextCharacter(const std::string& s, size_t i)
{
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

/* Printable text on one line. */
std::string OneLine(const std::string& s)
{
    std::string line = PrintableText(s);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

std::string Truncated(const std::string& s, size_t max)
{
    size_t i = 0, width = 0;
    while (i < s.size() && width < max)
    {
        i = NextCharacter(s, i);
        ++width;
    }
    return s.substr(0, i);
}

/* One line of printable text (no "\n") as lines of at most max columns,
   broken at a blank where there is one. */
void Wrap(const std::string& s, size_t max, std::vector<Line>& out)
{
    size_t start = 0;
    for (;;)
    {
        size_t i = start, width = 0, blank = std::string::npos;
        while (i < s.size() && width < max)
        {
            if (s[i] == ' ')
                blank = i;
            i = NextCharacter(s, i);
            ++width;
        }
        if (i >= s.size())
        {
            out.push_back({s.substr(start), width});
            return;
        }
        const size_t cut = s[i] == ' ' ? i : (blank != std::string::npos && blank > start ? blank : i);
        out.push_back({s.substr(start, cut - start), Width(s, start, cut)});
        start = cut;
        if (s[start] == ' ')
            ++start;
    }
}

std::string Box(const ShownRequester& shown, size_t columns, size_t rows)
{
    const size_t inner_max = columns > 24 ? columns - 4 : 20;
    const size_t n = shown.buttons.size();

    std::vector<Line> text;
    {
        const std::string printable = PrintableText(shown.text);
        size_t from = 0;
        for (;;)
        {
            const size_t end = printable.find('\n', from);
            Wrap(printable.substr(from, end == std::string::npos ? std::string::npos : end - from), inner_max, text);
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        const size_t max_lines = rows > 11 ? rows - 8 : 3;
        if (text.size() > max_lines)
        {
            const std::string more = "... (" + std::to_string(text.size() - max_lines + 1) + " more lines)";
            text.resize(max_lines - 1);
            text.push_back({more, more.size()});
        }
    }

    /* Buttons, "[k: label]", in rows that fit. */
    std::vector<Line> buttons(1, Line{"", 0});
    for (size_t k = 0; k < n; ++k)
    {
        // Appended piece by piece: GCC 12 at -O3 sees a false overlap
        // (-Wrestrict) in a chain of string additions that starts with "[".
        std::string bytes = "[";
        bytes += std::to_string(k + 1);
        bytes += ": ";
        bytes += Truncated(OneLine(shown.buttons[k]), inner_max - 8);
        bytes += "]";
        const size_t width = Width(bytes, 0, bytes.size());
        if (buttons.back().width > 0 && buttons.back().width + 2 + width > inner_max)
            buttons.push_back(Line{"", 0});
        Line& target = buttons.back();
        if (target.width > 0)
        {
            target.bytes += "  ";
            target.width += 2;
        }
        target.bytes += bytes;
        target.width += width;
    }
    const std::string hint_text = n == 1 ? "Enter, Esc or 1: answer"
                                         : "Enter: 1, Esc: " + std::to_string(n) + ", 1-" +
                                               std::to_string(std::min<size_t>(n, 9)) + ": that button";
    const Line hint{hint_text, hint_text.size()};

    const std::string title_line = Truncated(OneLine(shown.title), inner_max - 2);
    const size_t title_width = Width(title_line, 0, title_line.size());

    size_t inner = std::max(hint.width, title_width + 2);
    for (const Line& l : text)
        inner = std::max(inner, l.width);
    for (const Line& l : buttons)
        inner = std::max(inner, l.width);
    inner = std::min(inner, inner_max);

    std::string out = "+- " + title_line + " " + std::string(inner + 2 - 3 - title_width, '-') + "+\n";
    auto row = [&](const Line& l) {
        if (l.width > inner)
            out += "| " + Truncated(l.bytes, inner) + " |\n";
        else
            out += "| " + l.bytes + std::string(inner - l.width, ' ') + " |\n";
    };
    const Line empty{"", 0};
    row(empty);
    for (const Line& l : text)
        row(l);
    row(empty);
    for (const Line& l : buttons)
        row(l);
    row(empty);
    row(hint);
    out += '+';
    out.append(inner + 2, '-');
    out += "+\n";
    return out;
}

/* Whether more input comes within a moment (the rest of an escape
   sequence, rather than the Esc key alone). */
bool MoreComes(int fd)
{
    pollfd more{fd, POLLIN, 0};
    return poll(&more, 1, 50) > 0;
}

/* Reads keys until one answers: the position (1 from the left) it picks.
   Escape sequences (cursor and function keys) are skipped. */
size_t ReadAnswer(int fd, size_t n)
{
    enum
    {
        Plain,
        Escape,
        Csi,
        Ss3
    } state = Plain;
    for (;;)
    {
        unsigned char keys[64];
        const ssize_t got = read(fd, keys, sizeof keys);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return n; /* the terminal is gone: the rightmost */
        for (ssize_t i = 0; i < got; ++i)
        {
            const unsigned char key = keys[i];
            switch (state)
            {
            case Escape:
                state = key == '[' ? Csi : key == 'O' ? Ss3 : Plain;
                continue;
            case Csi:
                if (key >= 0x40 && key <= 0x7e)
                    state = Plain;
                continue;
            case Ss3:
                state = Plain;
                continue;
            case Plain:
                break;
            }
            if (key == '\r' || key == '\n')
                return 1;
            if (key >= '1' && key <= '9' && static_cast<size_t>(key - '0') <= n)
                return static_cast<size_t>(key - '0');
            if (key == 0x03)
                return n;
            if (key == 0x1b)
            {
                if (i + 1 == got && !MoreComes(fd))
                    return n;
                state = Escape;
            }
        }
    }
}

} // namespace

std::string PrintableText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80)
        {
            if (b == '\n')
                out.push_back('\n');
            else if (b == '\t')
                out.append("    ");
            else
                out.push_back(b < 0x20 || b == 0x7f ? '?' : static_cast<char>(b));
            ++i;
            continue;
        }
        const size_t length = SequenceLength(text, i);
        if (length == 0)
        {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

bool AskAtTerminal(const ShownRequester& shown, int32* answer)
{
    static std::mutex* const one_at_a_time = new std::mutex;
    std::lock_guard<std::mutex> turn(*one_at_a_time);

    if (!isatty(STDIN_FILENO) && !isatty(STDERR_FILENO))
        return false;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios saved;
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &saved) != 0)
    {
        close(fd);
        return false;
    }

    if (ConsoleClaimKeys)
        ConsoleClaimKeys();
    termios keys = saved;
    keys.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &keys);

    winsize size{};
    ioctl(fd, TIOCGWINSZ, &size);
    const size_t n = shown.buttons.size();
    const std::string box = Box(shown, size.ws_col ? size.ws_col : 80, size.ws_row ? size.ws_row : 24);
    WriteAll(fd, box.data(), box.size());
    const size_t position = ReadAnswer(fd, n);
    const std::string chosen = "-> " + OneLine(shown.buttons[position - 1]) + "\n";
    WriteAll(fd, chosen.data(), chosen.size());

    tcsetattr(fd, TCSANOW, &saved);
    if (ConsoleReleaseKeys)
        ConsoleReleaseKeys();
    close(fd);
    *answer = position == n ? 0 : static_cast<int32>(position);
    return true;
}

} // namespace hosted::detail
