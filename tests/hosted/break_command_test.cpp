// qor-break PID c|d|e|f: breaks for a running program with the console,
// refused for a program without one or one that has ended, and its
// argument checks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Spawn passes it on, so that children get the
// environment of the test.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts args[0], which must be a path as PATH is not searched, and returns its pid, which the
// caller has to reap. A negative in or out leaves the child with the test's own descriptors;
// otherwise out receives both standard output and standard error.
pid_t Spawn(const std::vector<std::string>& args, int in, int out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
    {
        // The duplicates stay open across exec, while the O_CLOEXEC pipe ends they are made from
        // are closed there.
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the child from the test's terminal, so keys pressed there do
    // not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Waits (bounded) for pid to end: its status, or -1.
int Reap(pid_t pid, int seconds = 20)
{
    // With 0 seconds the deadline has already passed when the loop tests it, so the process is
    // killed at once; the destructor of KeysProgram relies on this.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline)
    {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(2000);
    }
    // The second wait blocks until the killed process is collected, so that no zombie keeps the
    // pid in use.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// qor-break's exit status with these arguments, and what it wrote.
int Break(const std::vector<std::string>& args, std::string* said = nullptr)
{
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv = {std::string(QOR_TOOL_DIR) + "/qor-break"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = Spawn(argv, -1, out[1]);
    // While this copy of the write end is open, the read below would not see the end of the
    // output.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    pollfd p{out[0], POLLIN, 0};
    // Reads until the end of the output before reaping, so that the tool cannot block on a full
    // pipe. Each wait is limited to 20 s.
    while (poll(&p, 1, 20000) > 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (said)
        *said = text;
    const int status = Reap(pid);
    // A tool that had to be killed gives -1 from Reap, which does not count as a normal exit, so
    // the result is -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// console_keys with a pipe for its input, held open, and its output read.
class KeysProgram
{
public:
    KeysProgram()
    {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        m_Pid = Spawn({std::string(QOR_TEST_PROGRAM_DIR) + "/console_keys"}, in[0], out[1]);
        // The child's ends are closed here so that reading m_Output reports the end once the
        // program is gone.
        close(in[0]);
        close(out[1]);
        m_Input = in[1];
        m_Output = out[0];
    }
    ~KeysProgram()
    {
        // Only for a test that left early. After End the pid has been reaped and may belong to
        // another process, so it must not be signalled again.
        if (m_Pid > 0 && !m_Ended)
            Reap(m_Pid, 0);
        close(m_Input);
        close(m_Output);
    }
    // Two copies would reap the same child and close the same descriptors twice.
    KeysProgram(const KeysProgram&) = delete;
    KeysProgram& operator=(const KeysProgram&) = delete;

    pid_t Pid() const { return m_Pid; }
    std::string PidText() const { return std::to_string(m_Pid); }

    // Searches only what follows the previous match, so a second wait for "CTRL-E\n" needs a
    // second such line. The search comes before the poll because one read may have brought several
    // lines. False after 20 s, or when the output ends first.
    bool WaitFor(const std::string& text)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline)
        {
            const size_t at = m_Text.find(text, m_Consumed);
            if (at != std::string::npos)
            {
                m_Consumed = at + text.size();
                return true;
            }
            pollfd p{m_Output, POLLIN, 0};
            // Short waits, so that the deadline is checked again even if the program stays silent.
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(m_Output, buf, sizeof buf);
            if (n <= 0)
                return false;
            m_Text.append(buf, static_cast<size_t>(n));
        }
        return false;
    }
    const std::string& Text() const { return m_Text; }
    int End()
    {
        m_Ended = true;
        return Reap(m_Pid);
    }

private:
    pid_t m_Pid = -1;
    bool m_Ended = false;
    int m_Input = -1, m_Output = -1;
    std::string m_Text;
    size_t m_Consumed = 0;
};

// The key may be a letter or the "ctrl-" form, in either case. Waiting for "ready" comes first, so
// that no break is sent before the program can take it. CTRL-C has to be last because it ends the
// program, which must say "bye" and exit with 0.
TEST(BreakCommand, SendsEachBreakToAProgramWithTheConsole)
{
    KeysProgram program;
    ASSERT_TRUE(program.WaitFor("ready\n"));
    struct Row { int line; const char* key; const char* expected; };
    const Row rows[] = {
        {__LINE__, "e", "CTRL-E\n"},
        {__LINE__, "F", "CTRL-F\n"},
        {__LINE__, "ctrl-d", "CTRL-D\n"},
        {__LINE__, "CTRL-E", "CTRL-E\n"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(Break({program.PidText(), row.key}), 0) << "row of line " << row.line;
        EXPECT_TRUE(program.WaitFor(row.expected)) << "row of line " << row.line << "\n" << program.Text();
    }
    EXPECT_EQ(Break({program.PidText(), "c"}), 0);
    EXPECT_TRUE(program.WaitFor("CTRL-C\nbye\n")) << program.Text();
    const int status = program.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BreakCommand, ReachesNoProgramThatHasEnded)
{
    pid_t ended;
    {
        KeysProgram program;
        ASSERT_TRUE(program.WaitFor("ready\n"));
        // Kept for use after the object is gone. End has reaped the process by then, so not even a
        // zombie answers to the pid.
        ended = program.Pid();
        EXPECT_EQ(Break({program.PidText(), "c"}), 0);
        const int status = program.End();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string said;
    EXPECT_EQ(Break({std::to_string(ended), "e"}, &said), 1);
    EXPECT_NE(said.find("no process"), std::string::npos) << said;
}

TEST(BreakCommand, LeavesAProgramWithoutTheConsoleAlone)
{
    // This test program links no console: it does not catch the signal.
    std::string said;
    // The process is alive, so the refusal must give another reason than for one that has ended.
    EXPECT_EQ(Break({std::to_string(getpid()), "c"}, &said), 1);
    EXPECT_NE(said.find("takes no breaks"), std::string::npos) << said;

    const pid_t gone = Spawn({"/bin/true"}, -1, -1);
    ASSERT_NE(Reap(gone), -1);
    EXPECT_EQ(Break({std::to_string(gone), "c"}, &said), 1);
    EXPECT_NE(said.find("no process"), std::string::npos) << said;
}

// Wrong arguments exit with 2 and the usage line, unlike the 1 for a process that cannot be
// reached. The pid must be a whole positive number: kill() takes 0 and negative values as process
// groups, so "0" and "-5" must be refused.
TEST(BreakCommand, RefusesWrongArguments)
{
    struct Row { int line; std::vector<std::string> args; };
    const Row rows[] = {
        {__LINE__, {}},
        {__LINE__, {"123"}},
        {__LINE__, {"123", "c", "d"}},
        {__LINE__, {"abc", "c"}},
        {__LINE__, {"12x", "c"}},
        {__LINE__, {"0", "c"}},
        {__LINE__, {"-5", "c"}},
        {__LINE__, {"123", "x"}},
        {__LINE__, {"123", "cd"}},
        {__LINE__, {"123", ""}},
    };
    for (const Row& row : rows)
    {
        std::string said;
        EXPECT_EQ(Break(row.args, &said), 2) << "row of line " << row.line;
        EXPECT_NE(said.find("usage: qor-break PID c|d|e|f"), std::string::npos) << "row of line " << row.line;
    }
}

} // namespace
