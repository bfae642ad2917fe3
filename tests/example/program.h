#ifndef QOR_TESTS_EXAMPLE_PROGRAM_H
#define QOR_TESTS_EXAMPLE_PROGRAM_H
/* Runs a program as a user would: at a pseudo-terminal of its own, or with
   its standard input, output and error on pipes. The test sends it bytes
   (the break keys are the bytes 0x03 to 0x06), signals, and reads what it
   shows. Everything runs in the test's one thread: every wait pumps the
   program's output until a condition holds or its time limit passes, and
   nothing waits without a limit.

   Output is read as a user reads it: terminal control sequences and
   carriage returns are dropped, and the rest is split into lines. At a
   terminal, standard output and standard error are the same screen. */

#include "child_program.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace example {

using child::Clock;

/* How long any single wait may take: generous, for a loaded machine and
   the sanitizer builds. */
inline constexpr Clock::duration cLimit = std::chrono::seconds(60);

struct Launch
{
    bool terminal = false;                                /* a pseudo-terminal, or pipes */
    std::vector<std::string> args;                        /* after the program's name */
    std::vector<std::pair<std::string, std::string>> env; /* set on top of the test's own */
};

class Program
{
public:
    /* Starts path. The child's environment is the test's, without any
       QOR_HOSTED_ setting but QOR_HOSTED_SCHEDULE and QOR_HOSTED_TIME,
       plus QOR_HOSTED_STRICT=1 (a leak at exit makes the exit status 1),
       plus launch.env. */
    Program(const std::string& path, const Launch& launch);

    /* Kills the program if it still runs; after a failed test, prints what
       it showed. */
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return m_Child.Pid(); }
    Clock::time_point Started() const { return m_Started; }

    /* Writes one byte to the program's input (the terminal, or its
       standard input). */
    void Key(char key);
    /* The same for a key that may come too late: false, and no test
       failure, when the program has already ended. */
    bool TryKey(char key);

    /* Waits for the next output line equal to line, after the line that the
       previous Expect matched; other lines in between are passed over. Gives
       the moment the line was read, or nothing (and a test failure) when it
       does not come within limit. */
    std::optional<Clock::time_point> Expect(std::string_view line, Clock::duration limit = cLimit);

    /* Waits until text appears anywhere in the output (standard error too,
       with pipes). */
    bool ExpectText(std::string_view text, Clock::duration limit = cLimit);

    /* Waits for the program's end; its exit status, or -1 (and a test
       failure) when it does not exit normally within limit. */
    int Exit(Clock::duration limit = cLimit);

    /* The complete output lines of standard output (at a terminal: of the
       screen), read so far. */
    std::vector<std::string> Lines();

    /* Standard error as read so far (with pipes; empty at a terminal). */
    std::string Errors();

    /* Reads what is already there without waiting for more. */
    void Poll();

    /* The terminal's modes now (terminal only). */
    termios Modes() const { return m_Child.Modes(); }
    /* The terminal's modes as they were before the program started. */
    const termios& ModesBefore() const { return m_Child.ModesBefore(); }

    /* All the program showed, for failure messages. */
    std::string Transcript();

private:
    Clock::time_point m_Started;
    child::Child m_Child;
    size_t m_NextLine = 0;
};

/* Output as read by a user: terminal control sequences and carriage returns
   removed. */
std::string Visible(std::string_view raw);

} // namespace example

#endif
