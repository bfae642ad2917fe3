#ifndef QOR_TESTS_STRESS_CHILD_PROGRAM_H
#define QOR_TESTS_STRESS_CHILD_PROGRAM_H
/* Runs a program with its standard input, output and error on pipes, for
   the soak and the sweep of the example: the test writes keys (the bytes
   0x03 to 0x06 are the break keys), waits, always within a limit, until
   the output shows something or the program has ended, and takes its exit
   status. Everything runs in the calling thread. */

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace stress {

using Clock = std::chrono::steady_clock;

class ChildProgram
{
public:
    /* Starts path with the test's environment less its QOR_HOSTED_
       settings, plus env. */
    ChildProgram(const std::string& path, const std::vector<std::pair<std::string, std::string>>& env);
    /* Kills the program if it still runs. */
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    /* Writes bytes to the program's standard input; false once it is closed. */
    bool Write(const std::string& bytes);

    /* Reads output until done() holds, the program has ended and all its
       output is read, or limit passes. Returns done()'s last value. */
    bool WaitFor(const std::function<bool()>& done, Clock::duration limit);

    /* Waits for the end (at most limit): the exit status, or -1 when the
       program did not exit normally in time (it is killed then). */
    int Exit(Clock::duration limit);

    bool Ended() const { return m_Ended; }
    const std::string& Out() const { return m_Out; }
    const std::string& Err() const { return m_Err; }
    /* The complete lines of standard output so far. */
    const std::vector<std::string>& Lines() const { return m_Lines; }
    /* How many complete lines of standard output equal line. */
    size_t Count(const std::string& line) const;

private:
    void Pump(int timeout_ms);
    void TakeLines();

    pid_t m_Pid = -1;
    int m_Input = -1, m_Output = -1, m_Error = -1;
    bool m_Ended = false;
    int m_Status = 0;
    std::string m_Out, m_Err;
    size_t m_Scanned = 0; /* m_Out up to here is in m_Lines */
    std::vector<std::string> m_Lines;
    std::unordered_map<std::string, size_t> m_Counts;
};

} // namespace stress

#endif
