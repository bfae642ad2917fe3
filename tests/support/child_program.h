#ifndef QOR_TESTS_SUPPORT_CHILD_PROGRAM_H
#define QOR_TESTS_SUPPORT_CHILD_PROGRAM_H
/* Runs a child program for a test: to its end with its output taken
   (Run), or driven while it runs (Child) at pipes or at a pseudo-terminal
   of its own. The test writes to its input, sends it signals and waits,
   always within a limit, for its output or its end. Everything runs in the
   calling thread: every wait reads the program's output while it waits.

   At a terminal, standard input, output and error are the terminal: what
   the program shows is Out(), and the terminal stays open (the test holds
   its other end) after the program has ended, so its modes can be read
   then. A program is started by the path it is given (argv[0]); a build
   that runs its programs through a wrapper gives the wrapper's path. */

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace child {

using Clock = std::chrono::steady_clock;

struct Launch
{
    std::vector<std::string> argv; /* argv[0] is the program's path */

    /* Pipes, or a pseudo-terminal of rows by columns for all three. */
    bool terminal = false;
    unsigned short rows = 24, columns = 80;

    /* With pipes: what standard input, output and error are. Out() reads
       the output pipe, which takes standard error too when it is Merged;
       Err() reads standard error's own pipe. */
    enum class In
    {
        Pipe,
        Null,
        Closed,
        Inherited
    } in = In::Pipe;
    enum class Out
    {
        Pipe,
        Closed,
        Inherited
    } out = Out::Pipe;
    enum class Err
    {
        Pipe,
        Merged,
        Inherited
    } err = Err::Pipe;

    /* A session of its own (no controlling terminal, or the pseudo-terminal
       as its controlling one: a terminal always has this). */
    bool session = true;
    /* The test's environment, less its QOR_HOSTED_ settings when asked,
       with env set on top (a name in env replaces the inherited one). */
    bool without_hosted_settings = false;
    std::vector<std::pair<std::string, std::string>> env;
    /* The working folder; the test's own when empty. */
    std::string folder;
    /* The test ignores SIGPIPE from here on, so that a write to a program
       that has ended fails instead of ending the test; the program
       inherits the setting. */
    bool ignore_sigpipe = false;
};

class Child
{
public:
    /* Starts the program; a test failure when it cannot (Pid() is -1 then,
       and the program counts as ended with status -1). */
    explicit Child(const Launch& launch);
    /* Kills the program if it has not been reaped, and reaps it. */
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_Pid; }

    /* Writes all of bytes to the program's input; false once it is
       closed (a program that has ended gives false, never a SIGPIPE). */
    bool Write(std::string_view bytes);
    /* Closes the program's input (with pipes). */
    void CloseInput();
    /* Sends sig; false when it cannot be sent. */
    bool Signal(int sig);

    /* Reads what is there, waiting up to wait for something to come, and
       notes the program's end if it has come. */
    void Pump(Clock::duration wait);

    /* Reads output until done() holds, the program has ended and all its
       output is read (at a terminal: two seconds after its end), or limit
       passes. Returns done()'s last value. */
    bool WaitFor(const std::function<bool()>& done, Clock::duration limit);

    /* Waits until text appears in Out() after where the previous
       WaitForText found its text; passes over it on success. */
    bool WaitForText(std::string_view text, Clock::duration limit);

    /* Waits, reading output, for the program's end: its wait status, or -1
       when it has not ended within limit (it runs on then). A limit of 0
       looks once. */
    int Wait(Clock::duration limit);

    /* Waits for the end and all the output, at most limit: the exit status,
       or -1 when the program did not exit normally in time (it is killed
       then). */
    int Exit(Clock::duration limit);

    bool Ended() const { return m_Ended; }
    /* When the end was noticed. */
    Clock::time_point EndSeen() const { return m_EndSeen; }
    /* Both output pipes have given their end (always, at a terminal:
       false). */
    bool OutputEnded() const { return m_Output < 0 && m_Error < 0; }

    const std::string& Out() const { return m_Out; }
    const std::string& Err() const { return m_Err; }
    /* The complete lines of Out() so far, and how many of them equal line. */
    const std::vector<std::string>& Lines() const { return m_Lines; }
    size_t Count(const std::string& line) const;

    /* The terminal's modes now, and before the program started (terminal
       only). */
    termios Modes() const;
    const termios& ModesBefore() const { return m_ModesBefore; }

private:
    void Reap(bool block);
    void TakeLines();

    pid_t m_Pid = -1;
    int m_Input = -1;    /* pipe to standard input, or the terminal's master */
    int m_Output = -1;   /* pipe from standard output, or the master; -1 at its end */
    int m_Error = -1;    /* pipe from standard error; -1 at its end */
    int m_Terminal = -1; /* the terminal's slave, kept so it outlives the program */
    bool m_Ended = false;
    int m_Status = -1;
    Clock::time_point m_EndSeen;
    std::string m_Out, m_Err;
    size_t m_Scanned = 0;  /* m_Out up to here is in m_Lines */
    size_t m_Consumed = 0; /* m_Out up to here is passed over by WaitForText */
    std::vector<std::string> m_Lines;
    std::unordered_map<std::string, size_t> m_Counts;
    termios m_ModesBefore{};
};

struct Outcome
{
    int status = -1; /* the exit status; -1 when it did not exit normally */
    std::string out, err;
};

/* Runs the program to its end (an input pipe is closed at once): what it
   wrote and its exit status. It is given limit, then killed (a test
   failure). */
Outcome Run(const Launch& launch, Clock::duration limit = std::chrono::seconds(90));
/* Runs argv in the test's environment, with standard input /dev/null,
   standard output and error on pipes, in a session of its own. */
Outcome Run(const std::vector<std::string>& argv);

} // namespace child

#endif
