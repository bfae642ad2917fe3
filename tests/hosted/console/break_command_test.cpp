// qor-break PID|NAME c|d|e|f: breaks for a running program with the
// console, refused for a program without one or one that has ended; by
// name, one program of that name or none; --list; a break refused by the
// program (another user's, or a console that answers so) said and never
// ended by SIGPIPE; its arguments: --help, --version and wrong ones;
// clients of the console's socket that misbehave.
#include "child_program.h"
#include "emulator.h"

#include <gtest/gtest.h>

#include <hosted/console.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using child::Child;

// Every wait of these tests is bounded by this.
constexpr auto kLimit = std::chrono::seconds(20);

// Emulated, every program of the build is named qemu in /proc (its exe,
// cmdline and comm): qor-break finds none by its own name, and lists it
// under qemu's. A program is still reached by its process number.
constexpr const char* kNamedQemu = "under the emulator /proc names every program of the build qemu";

// Starts args in a session of its own, with a pipe for its input, held
// open, and one for its output and standard error; or, with inherit, the
// test's own standard descriptors.
child::Launch Spawn(const std::vector<std::string>& args, bool inherit = false)
{
    child::Launch launch;
    launch.argv = args;
    if (inherit)
    {
        launch.in = child::Launch::In::Inherited;
        launch.out = child::Launch::Out::Inherited;
        launch.err = child::Launch::Err::Inherited;
    }
    else
        launch.err = child::Launch::Err::Merged;
    return launch;
}

// qor-break run with these arguments.
child::Outcome Break(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {QOR_TOOL_DIR "/qor-break"};
    argv.insert(argv.end(), args.begin(), args.end());
    return child::Run(argv);
}

// console_keys, mode as it takes it.
child::Launch KeysProgram(const std::string& mode = "return")
{
    return Spawn({std::string(QOR_TEST_PROGRAM_DIR) + "/console_keys", mode});
}

std::string PidText(const Child& program)
{
    return std::to_string(program.Pid());
}

// A link to console_keys by a name that no other program has (other tests
// run console_keys meanwhile): started by it, the program has its name,
// for ps and in argv[0].
class Alias
{
public:
    Alias()
    {
        char folder[] = "/tmp/qor-break-name.XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        m_Name = "keys-" + std::to_string(getpid());
        EXPECT_EQ(symlink((std::string(QOR_TEST_PROGRAM_DIR) + "/console_keys").c_str(), Path().c_str()), 0);
    }
    ~Alias()
    {
        unlink(Path().c_str());
        rmdir(m_Folder.c_str());
    }
    Alias(const Alias&) = delete;
    Alias& operator=(const Alias&) = delete;

    const std::string& Name() const { return m_Name; }
    std::string Path() const { return m_Folder + "/" + m_Name; }
    child::Launch Launch() const { return Spawn({Path(), "return"}); }

private:
    std::string m_Folder, m_Name;
};

// The start of program's line in --list and in the list of an ambiguous
// name: its number and name, then what tells it apart.
std::string ListLine(const Child& program, const std::string& name)
{
    return PidText(program) + " " + name + "  ";
}

// Whether a line of text starts with start.
bool HasLine(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0 || text.find("\n" + start) != std::string::npos;
}

// The line of text that starts with start, without its newline, or "".
std::string LineOf(const std::string& text, const std::string& start)
{
    const size_t at = text.rfind(start, 0) == 0 ? 0 : text.find("\n" + start);
    if (at == std::string::npos)
        return "";
    const size_t from = at == 0 && text.rfind(start, 0) == 0 ? 0 : at + 1;
    return text.substr(from, text.find('\n', from) - from);
}

// Sends d to the program by its number and waits for it: the program
// took no break before it but what its output already shows.
void ExpectOnlyCtrlDNext(Child& program)
{
    EXPECT_EQ(Break({PidText(program), "d"}).status, 0);
    ASSERT_TRUE(program.WaitForText("CTRL-D\n", kLimit)) << program.Out();
    EXPECT_EQ(program.Out().find("CTRL-E"), std::string::npos) << program.Out();
}

TEST(BreakCommand, SendsEachBreakToAProgramWithTheConsole)
{
    Child program(KeysProgram());
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
    struct Row
    {
        int line;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {__LINE__, "e", "CTRL-E\n"},
        {__LINE__, "F", "CTRL-F\n"},
        {__LINE__, "ctrl-d", "CTRL-D\n"},
        {__LINE__, "CTRL-E", "CTRL-E\n"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(Break({PidText(program), row.key}).status, 0) << "row of line " << row.line;
        EXPECT_TRUE(program.WaitForText(row.expected, kLimit)) << "row of line " << row.line << "\n" << program.Out();
    }
    EXPECT_EQ(Break({PidText(program), "c"}).status, 0);
    EXPECT_TRUE(program.WaitForText("CTRL-C\nbye\n", kLimit)) << program.Out();
    const int status = program.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BreakCommand, FindsTheOneProgramOfAName)
{
    QOR_SKIP_UNDER_EMULATOR(kNamedQemu);
    Alias alias;
    Child program(alias.Launch());
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
    const std::string& name = alias.Name();
    struct Row
    {
        int line;
        std::string name;
        const char* key;
        int status;
        std::string says; // on standard error, or the break the program took
    };
    const Row rows[] = {
        {__LINE__, name, "e", 0, "CTRL-E\n"},
        {__LINE__, name, "ctrl-F", 0, "CTRL-F\n"},
        {__LINE__, name + "x", "e", 1, "qor-break: no program named \"" + name + "x\" takes breaks"},
        {__LINE__, "keys-", "e", 1, "qor-break: no program named \"keys-\" takes breaks"}, // no prefixes
        {__LINE__, "abc-" + name, "e", 1, "qor-break: no program named \"abc-" + name + "\" takes breaks"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        const child::Outcome run = Break({row.name, row.key});
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 0)
        {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(program.WaitForText(row.says, kLimit)) << program.Out();
        }
        else
            EXPECT_EQ(run.err.rfind(row.says, 0), 0u) << run.err;
    }
    EXPECT_EQ(Break({name, "c"}).status, 0);
    EXPECT_TRUE(program.WaitForText("CTRL-C\nbye\n", kLimit)) << program.Out();
    const int status = program.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Ended, it is found no more.
    EXPECT_EQ(Break({name, "e"}).status, 1);
}

TEST(BreakCommand, RefusesANameThatSeveralProgramsHaveAndListsThem)
{
    QOR_SKIP_UNDER_EMULATOR(kNamedQemu);
    Alias alias;
    Child first(alias.Launch()), second(alias.Launch());
    ASSERT_TRUE(first.WaitForText("ready\n", kLimit));
    ASSERT_TRUE(second.WaitForText("ready\n", kLimit));
    const child::Outcome run = Break({alias.Name(), "e"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        run.err.rfind("qor-break: 2 programs named \"" + alias.Name() + "\" take breaks; give the PID of one:\n", 0),
        0u)
        << run.err;
    EXPECT_TRUE(HasLine(run.err, ListLine(first, alias.Name()))) << run.err;
    EXPECT_TRUE(HasLine(run.err, ListLine(second, alias.Name()))) << run.err;
    // Neither took the break.
    ExpectOnlyCtrlDNext(first);
    ExpectOnlyCtrlDNext(second);
    for (Child* program : {&first, &second})
    {
        program->Signal(SIGHUP);
        program->Wait(kLimit);
    }
}

TEST(BreakCommand, ListsTheProgramsThatTakeBreaks)
{
    QOR_SKIP_UNDER_EMULATOR(kNamedQemu);
    Alias alias;
    Child named(alias.Launch());
    Child plain(KeysProgram());
    ASSERT_TRUE(named.WaitForText("ready\n", kLimit));
    ASSERT_TRUE(plain.WaitForText("ready\n", kLimit));
    const child::Outcome listed = Break({"--list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(HasLine(listed.out, ListLine(named, alias.Name()))) << listed.out;
    EXPECT_TRUE(HasLine(listed.out, ListLine(plain, "console_keys"))) << listed.out;
    // Not this test, which has no console.
    EXPECT_FALSE(HasLine(listed.out, std::to_string(getpid()) + " ")) << listed.out;

    EXPECT_EQ(Break({PidText(named), "c"}).status, 0);
    const int status = named.Wait(kLimit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const child::Outcome later = Break({"--list"});
    EXPECT_EQ(later.status, 0);
    EXPECT_FALSE(HasLine(later.out, ListLine(named, alias.Name()))) << later.out;
    EXPECT_TRUE(HasLine(later.out, ListLine(plain, "console_keys"))) << later.out;
    plain.Signal(SIGHUP);
    plain.Wait(kLimit);
}

// Programs of one name are told apart in the list by their terminal, their
// working folder and their start time.
TEST(BreakCommand, ListsWhatTellsProgramsOfOneNameApart)
{
    QOR_SKIP_UNDER_EMULATOR(kNamedQemu);
    Alias alias;
    child::Launch in_tmp = alias.Launch();
    in_tmp.folder = "/tmp";
    child::Launch at_terminal = alias.Launch();
    at_terminal.terminal = true;
    at_terminal.folder = "/";
    Child first(in_tmp), second(at_terminal);
    ASSERT_TRUE(first.WaitForText("ready\n", kLimit));
    ASSERT_TRUE(second.WaitForText("ready", kLimit)) << second.Out();
    const child::Outcome listed = Break({"--list"});
    EXPECT_EQ(listed.status, 0);
    const std::string time = "started 20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
    EXPECT_TRUE(testing::internal::RE::FullMatch(LineOf(listed.out, ListLine(first, alias.Name())),
                                                 ListLine(first, alias.Name()) + "no terminal  /tmp  " + time))
        << listed.out;
    EXPECT_TRUE(testing::internal::RE::FullMatch(LineOf(listed.out, ListLine(second, alias.Name())),
                                                 ListLine(second, alias.Name()) + "pts/[0-9]+  /  " + time))
        << listed.out;
    for (Child* program : {&first, &second})
    {
        program->Signal(SIGHUP);
        program->Wait(kLimit);
    }
}

// --list reads /proc while processes start and end: it never fails.
TEST(BreakCommand, ListsWhileProgramsComeAndGo)
{
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done)
        {
            Child program(KeysProgram());
            program.WaitForText("ready\n", std::chrono::milliseconds(500));
            program.Signal(SIGKILL);
            program.Wait(kLimit);
        }
    });
    for (int round = 0; round < 40; ++round)
    {
        const child::Outcome listed = Break({"--list"});
        EXPECT_EQ(listed.status, 0) << "round " << round << ": " << listed.err;
        EXPECT_EQ(listed.err, "") << "round " << round;
    }
    done = true;
    churn.join();
}

// A second user binds the break socket's name of another process first,
// as any local user can: for a process that takes no breaks, and for a
// program about to start. Neither is listed or sent to through that
// name, the squatter receives nothing, and the program that started
// still takes breaks through a name of its own.
TEST(BreakCommand, ASquattedNameIsNeitherListedNorSentTo)
{
    QOR_SKIP_UNDER_EMULATOR(kNamedQemu);
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the squatter as a second user (uid 65534)";
    const std::string squatter = std::string(QOR_TEST_PROGRAM_DIR) + "/break_squatter";
    const auto squat = [&](pid_t target) {
        auto program = std::make_unique<Child>(Spawn({squatter, std::to_string(target), "65534"}));
        EXPECT_TRUE(program->WaitForText("bound\n", kLimit)) << program->Out();
        return program;
    };
    const auto received = [](Child& squatting) {
        squatting.CloseInput();
        EXPECT_EQ(squatting.Exit(kLimit), 0); // its end and all its output: Wait may return before the last line
        return squatting.Out();
    };

    // This test program has no console.
    {
        auto squatting = squat(getpid());
        const child::Outcome listed = Break({"--list"});
        EXPECT_FALSE(HasLine(listed.out, std::to_string(getpid()) + " ")) << listed.out;
        const child::Outcome sent = Break({std::to_string(getpid()), "c"});
        EXPECT_EQ(sent.status, 1);
        EXPECT_EQ(sent.err, "qor-break: process " + std::to_string(getpid()) +
                                " takes no breaks: the break socket of its number is held by process " +
                                std::to_string(squatting->Pid()) + " of uid 65534, not by the program; nothing "
                                "was sent\n");
        EXPECT_TRUE(testing::internal::RE::FullMatch(received(*squatting), "bound\nconnections [1-9][0-9]*, bytes 0\n"))
            << squatting->Out();
    }

    // A program that starts once its name is taken: the shell that waits
    // for a line becomes it, with its process number.
    child::Launch launch = Spawn({"/bin/sh", "-c", "read line && exec \"$0\" return",
                                  std::string(QOR_TEST_PROGRAM_DIR) + "/console_keys"});
    launch.env = {{"QOR_HOSTED_DEBUG", "stderr"}};
    Child program(launch);
    auto squatting = squat(program.Pid());
    ASSERT_TRUE(program.Write("\n"));
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << program.Out();
    const std::string taken = "hosted: the break socket's name qor-console." + PidText(program) +
                              " is taken by another process; qor-break reaches this program as qor-console." +
                              PidText(program) + ".";
    EXPECT_NE(program.Out().find(taken), std::string::npos) << program.Out();
    const child::Outcome listed = Break({"--list"});
    EXPECT_TRUE(HasLine(listed.out, ListLine(program, "console_keys"))) << listed.out;
    EXPECT_FALSE(HasLine(listed.out, PidText(*squatting) + " ")) << listed.out;
    EXPECT_EQ(Break({PidText(program), "e"}).status, 0);
    EXPECT_TRUE(program.WaitForText("CTRL-E\n", kLimit)) << program.Out();
    EXPECT_TRUE(testing::internal::RE::FullMatch(received(*squatting), "bound\nconnections [1-9][0-9]*, bytes 0\n"))
        << squatting->Out();
    program.Signal(SIGHUP);
    program.Wait(kLimit);
}

TEST(BreakCommand, ABreakFromAnotherUserIsRefusedAndSaidSo)
{
    // The console serves its own user and root only: as root this test
    // runs qor-break as nobody, by setpriv. A refusing console closes the
    // connection at once; before qor-break ignored SIGPIPE, its write
    // after that close ended it now and then (status 141 in a shell), so
    // the refusal is tried many times.
    const char* setpriv = "/usr/bin/setpriv";
    if (getuid() != 0 || access(setpriv, X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to be another user";
    Child program(KeysProgram());
    ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
    const std::string refused = "qor-break: process " + PidText(program) +
                                " refused CTRL-E: it takes breaks only from its own user (uid 0) and root, "
                                "not from uid 65534\n";
    for (int round = 0; round < 40; ++round)
    {
        const child::Outcome run = child::Run({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                               QOR_TOOL_DIR "/qor-break", PidText(program), "e"});
        ASSERT_EQ(run.status, 1) << "round " << round << ": " << run.err;
        ASSERT_EQ(run.err, refused) << "round " << round;
    }
    ExpectOnlyCtrlDNext(program);
    program.Signal(SIGHUP);
    program.Wait(kLimit);
}

TEST(BreakCommand, SaysWhatAConsoleAnsweredOrThatItClosedAtOnce)
{
    // This test stands in for the console of its own process (which has
    // none): it listens on the break socket of its number and answers each
    // client once, then closes, as a console does that refuses one
    // (without a second user to be refused) or that ends meanwhile.
    struct Row
    {
        int line;
        char answer; // 0: none, the connection closed at once
        int status;
        const char* says;
    };
    const Row rows[] = {
        {__LINE__, hosted::kRefusedAnswer, 1, " refused CTRL-E: it takes breaks only from its own user (uid "},
        {__LINE__, 0, 1, " did not take CTRL-E\n"},
        {__LINE__, '?', 1, " did not take CTRL-E\n"},
        {__LINE__, 'e', 0, ""},
    };
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address;
    const socklen_t size = hosted::BreakSocketAddress(getpid(), address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        // It serves every client until the command has ended: another
        // test's qor-break --list may connect to check who listens here.
        std::atomic<bool> ended{false};
        std::thread console([&] {
            while (!ended)
            {
                pollfd ready = {listener, POLLIN, 0};
                if (poll(&ready, 1, 20) != 1)
                    continue;
                const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                if (row.answer != 0)
                    (void)!send(fd, &row.answer, 1, MSG_NOSIGNAL);
                close(fd);
            }
        });
        const child::Outcome run = Break({std::to_string(getpid()), "e"});
        ended = true;
        console.join();
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
    }
    close(listener);
}

TEST(BreakCommand, ReachesNoProgramThatHasEnded)
{
    pid_t ended;
    {
        Child program(KeysProgram());
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit));
        ended = program.Pid();
        EXPECT_EQ(Break({PidText(program), "c"}).status, 0);
        const int status = program.Wait(kLimit);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const child::Outcome run = Break({std::to_string(ended), "e"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no process"), std::string::npos) << run.err;
}

TEST(BreakCommand, LeavesAProgramWithoutTheConsoleAlone)
{
    // This test program links no console: it does not catch the signal.
    const child::Outcome alone = Break({std::to_string(getpid()), "c"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("takes no breaks"), std::string::npos) << alone.err;

    Child ended_program(Spawn({"/bin/true"}, true));
    ASSERT_NE(ended_program.Wait(kLimit), -1);
    const pid_t gone = ended_program.Pid();
    const child::Outcome ended = Break({std::to_string(gone), "c"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("no process"), std::string::npos) << ended.err;
}

// Whether text is "qor-break MAJOR.MINOR.PATCH" and a newline.
bool IsVersionLine(const std::string& text)
{
    const std::string prefix = "qor-break ";
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 6 || text.back() != '\n')
        return false;
    const std::string version = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return std::count(version.begin(), version.end(), '.') == 2 && version.front() != '.' && version.back() != '.' &&
           version.find("..") == std::string::npos && version.find_first_not_of("0123456789.") == std::string::npos;
}

TEST(BreakCommand, AnswersHelpAndVersionAndRefusesWrongArguments)
{
    // What each stream holds: the help text, the version line, or the
    // line of what is wrong with the usage line after it.
    enum Says
    {
        Help,
        Version,
        Wrong
    };
    struct Row
    {
        int line;
        std::vector<std::string> args;
        Says says;
        const char* wrong;
    };
    const Row rows[] = {
        {__LINE__, {"--help"}, Help, ""},
        {__LINE__, {"-h"}, Help, ""},
        {__LINE__, {"123", "c", "--help"}, Help, ""},
        {__LINE__, {"--version", "--help"}, Help, ""},
        {__LINE__, {"--version"}, Version, ""},
        {__LINE__, {"123", "--version"}, Version, ""},
        {__LINE__, {}, Wrong, "a PID or NAME and a break are wanted"},
        {__LINE__, {"123"}, Wrong, "a PID or NAME and a break are wanted"},
        {__LINE__, {"test"}, Wrong, "a PID or NAME and a break are wanted"},
        {__LINE__, {"--list", "c"}, Wrong, "--list takes no other arguments"},
        {__LINE__, {"123", "c", "--list"}, Wrong, "--list takes no other arguments"},
        {__LINE__, {"--list", "--bogus"}, Wrong, "unknown option \"--bogus\""},
        {__LINE__, {"", "c"}, Wrong, "\"\" is neither a process number nor a name"},
        {__LINE__, {"123", "c", "d"}, Wrong, "too many arguments"},
        {__LINE__, {"-x", "123", "c"}, Wrong, "unknown option \"-x\""},
        {__LINE__, {"123", "c", "--verbose"}, Wrong, "unknown option \"--verbose\""},
        {__LINE__, {"123", "-"}, Wrong, "unknown option \"-\""},
        {__LINE__, {"--HELP"}, Wrong, "unknown option \"--HELP\""},
        {__LINE__, {"1abc", "c"}, Wrong, "\"1abc\" is not a process number"}, // "abc" is a name
        {__LINE__, {"12x", "c"}, Wrong, "\"12x\" is not a process number"},
        {__LINE__, {"0", "c"}, Wrong, "\"0\" is not a process number"},
        {__LINE__, {"-5", "c"}, Wrong, "\"-5\" is not a process number"},
        {__LINE__, {"+5", "c"}, Wrong, "\"+5\" is not a process number"},
        {__LINE__, {" 5", "c"}, Wrong, "\" 5\" is not a process number"},
        {__LINE__, {"99999999999999999999", "c"}, Wrong, "\"99999999999999999999\" is not a process number"},
        {__LINE__, {"123", "x"}, Wrong, "\"x\" is not a break"},
        {__LINE__, {"123", "cd"}, Wrong, "\"cd\" is not a break"},
        {__LINE__, {"123", "ctrl-"}, Wrong, "\"ctrl-\" is not a break"},
        {__LINE__, {"123", ""}, Wrong, "\"\" is not a break"},
    };
    const std::string usage = "usage: qor-break PID|NAME c|d|e|f\n"
                              "       qor-break --list\n";
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        const child::Outcome run = Break(row.args);
        switch (row.says)
        {
        case Help:
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out.rfind(usage, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Exit status: 0"), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "");
            break;
        case Version:
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(IsVersionLine(run.out)) << run.out;
            EXPECT_EQ(run.err, "");
            break;
        case Wrong:
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            const size_t first = run.err.find('\n') + 1;
            EXPECT_EQ(run.err.rfind("qor-break: " + std::string(row.wrong), 0), 0u) << run.err;
            EXPECT_EQ(run.err.substr(first), usage + "Try 'qor-break --help' for more.\n") << run.err;
            break;
        }
    }
}

// Clients of the console's socket that misbehave. The console never waits
// on one: a signal and the next break are served at once whatever they do.

TEST(BreakCommand, NoClientDelaysASignalOrTheNextBreak)
{
    using namespace std::chrono_literals;
    // The console serves a signal within 100 ms; the rest is the margin
    // for this test's own reading on a loaded machine.
    constexpr auto kServed = 100ms + 300ms;
    enum class Clients
    {
        FloodWithoutReading,
        Trickle,
        Crowd
    };
    struct Row
    {
        int line;
        Clients clients;
    };
    const Row rows[] = {
        {__LINE__, Clients::FloodWithoutReading}, // sends all it can, reads no answer
        {__LINE__, Clients::Trickle},             // one letter every 100 ms
        {__LINE__, Clients::Crowd},               // more than are served at once, all silent
    };
    for (const Row& row : rows)
    {
        Child program(KeysProgram("deaf"));
        ASSERT_TRUE(program.WaitForText("ready\n", kLimit)) << "row of line " << row.line;
        std::vector<int> clients;
        std::atomic<bool> done{false}, cut_off{false};
        std::thread trickler;
        Clock::duration trickled_for{}; // written by the trickler before cut_off
        const auto began = Clock::now();
        switch (row.clients)
        {
        case Clients::FloodWithoutReading:
        {
            const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK);
            ASSERT_GE(fd, 0) << "row of line " << row.line;
            clients.push_back(fd);
            const std::string letters(4096, 'f');
            for (int i = 0; i < 1024 && send(fd, letters.data(), letters.size(), MSG_NOSIGNAL) > 0; ++i)
            {}
            break;
        }
        case Clients::Trickle:
        {
            const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK);
            ASSERT_GE(fd, 0) << "row of line " << row.line;
            clients.push_back(fd);
            trickler = std::thread([&, fd] {
                while (!done && send(fd, "d", 1, MSG_NOSIGNAL) == 1)
                    std::this_thread::sleep_for(100ms);
                trickled_for = Clock::now() - began;
                cut_off = true;
            });
            break;
        }
        case Clients::Crowd:
            for (int i = 0; i < 12; ++i)
                if (const int fd = hosted::ConnectToConsole(program.Pid(), SOCK_NONBLOCK); fd >= 0)
                    clients.push_back(fd);
            break;
        }
        // The console is in the midst of them.
        std::this_thread::sleep_for(200ms);

        const auto sent = Clock::now();
        ASSERT_EQ(kill(program.Pid(), SIGINT), 0);
        EXPECT_TRUE(program.WaitForText("CTRL-C\n", kLimit)) << "row of line " << row.line << "\n" << program.Out();
        const auto served = Clock::now() - sent;
        EXPECT_LT(served, kServed) << "row of line " << row.line;
        std::printf("row of line %d: SIGINT served in %lld ms\n", row.line,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(served).count()));

        EXPECT_EQ(Break({PidText(program), "e"}).status, 0) << "row of line " << row.line;
        EXPECT_TRUE(program.WaitForText("CTRL-E\n", kLimit)) << "row of line " << row.line << "\n" << program.Out();

        if (trickler.joinable())
        {
            // Cut off long before it would stop by itself.
            const auto limit = began + 5s;
            while (Clock::now() < limit && !cut_off)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(cut_off) << "row of line " << row.line << ": never cut off";
            done = true;
            trickler.join();
            std::printf(
                "row of line %d: trickler cut off after %lld ms\n", row.line,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(trickled_for).count()));
        }
        for (const int fd : clients)
            close(fd);
        program.Signal(SIGHUP);
        const int status = program.Wait(kLimit);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "row of line " << row.line << ": " << status;
    }
}

} // namespace
