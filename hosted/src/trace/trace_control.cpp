// QOR_HOSTED_TRACE, QOR_HOSTED_TRACE_EVENTS and QOR_HOSTED_TRACE_DIR, and
// the ways out that write the trace (trace_control.h).
//
// Two ways to the file. Outside a signal handler (the end, exit, the
// deadlock report, a misuse stop) the writer builds it from the lanes in
// memory. A signal handler (a crash, an abort, SIGQUIT) may have stopped
// a thread that holds malloc's lock, so it allocates nothing and takes no
// lock: it writes the lanes' raw records to the partial file with
// write(2), then starts this program again (clone and execve by system
// call, past every wrapper that could take a lock) as the converter,
// which reads them back and writes the file; it waits for it, and the
// signal then takes its course (the handler there before, the replay
// line's or a sanitizer's or the default, takes it on).
#include "src/trace/trace_control.h"
#include "src/trace/trace.h"
#include "src/trace/trace_lanes.h"
#include "src/trace/trace_raw.h"
#include "src/trace/trace_text.h"
#include "src/base/failing_trace_name.h"
#include "src/base/fatal.h"
#include "src/base/freed_poison.h"
#include "src/base/malformed_setting.h"
#include "src/base/sanitizer_death.h"
#include "src/base/setting_names.h"
#include "src/base/setting_text.h"
#include "src/base/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hosted::detail {

namespace {

constexpr unsigned kDefaultEvents = 65536;
constexpr unsigned kMostEvents = 16777216;
constexpr char kPartial[] = ".partial";

// Where a trace goes: its final name, and the name beside it that it is
// written under. Constant-initialised plain arrays: start-up runs before
// the static constructors, and these live on past the static destructors.
struct Target
{
    char final_path[PATH_MAX] = {};
    char partial[PATH_MAX] = {};
    std::atomic<bool> written{false};
    bool armed = false;
};

TraceRun g_run;
char g_program[kTraceLaneNameSize];
char g_schedule[16];
char g_setting[kRawSettingSize];
constinit Target g_file;   /* QOR_HOSTED_TRACE */
constinit Target g_folder; /* QOR_HOSTED_TRACE_DIR's file of this run's setting */
// The converter's arguments, made at start.
char* g_converter_argv[4];
char g_converter_name[sizeof kTraceConverterName];

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
struct sigaction g_earlier[NSIG];

// A line on standard error from its parts: write(2) only.
void Say(std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        WriteAll(2, part, strlen(part));
}

// errno's text, without allocating.
const char* ErrorText(int error)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char* text = strerrordesc_np(error))
        return text;
#endif
    return error == ENOSPC ? "No space left on device" : error == EFBIG ? "File too large" : "an I/O error";
}

const char* SignalName(int sig)
{
    switch (sig)
    {
    case SIGABRT:
        return "SIGABRT";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGQUIT:
        return "SIGQUIT";
    }
    return "a signal";
}

void SayNotWritten(const Target& target, int error)
{
    Say({"hosted: the trace was not written to ", target.final_path, ": ", ErrorText(error), "\n"});
}

// Moves the partial file into place: false (with errno) when close or
// rename fails; the partial is then removed.
bool Finish(const Target& target, int fd)
{
    if (close(fd) != 0 || rename(target.partial, target.final_path) != 0)
    {
        const int error = errno;
        unlink(target.partial);
        errno = error;
        return false;
    }
    return true;
}

// Writes text as target's file. Not from a signal handler.
bool WriteText(const Target& target, const std::string& text)
{
    const int fd = open(target.partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        SayNotWritten(target, errno);
        return false;
    }
    if (!WriteAll(fd, text.data(), text.size()))
    {
        const int error = errno;
        close(fd);
        unlink(target.partial);
        SayNotWritten(target, error);
        return false;
    }
    if (!Finish(target, fd))
    {
        SayNotWritten(target, errno);
        return false;
    }
    return true;
}

// The line of a trace that lacks events, from a full lane.
void SayDropped(const Target& target, const TraceSnapshot& snapshot)
{
    if (snapshot.dropped == 0)
        return;
    const std::string line = "hosted: the trace in " + std::string(target.final_path) + " lacks " +
                             std::to_string(snapshot.dropped) + " events: each lane keeps " +
                             std::to_string(snapshot.capacity) + " (" + NameOf(SettingName::TraceEvents) + ")\n";
    WriteAll(2, line.data(), line.size());
}

// Builds and writes target's file from the lanes in memory, once.
bool WriteFromMemory(Target& target)
{
    if (!target.armed || target.written.exchange(true))
        return false;
    const int saved = errno;
    const TraceSnapshot snapshot = SnapshotOfLanes(g_run);
    const bool made = WriteText(target, TraceFileText(snapshot));
    if (made)
        SayDropped(target, snapshot);
    errno = saved;
    return made;
}

// A child by the clone system call, as fork without its wrapper (whose
// handlers may take locks): 0 in the child.
long CloneChild()
{
    return syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
}

// In a signal handler: the raw records into target's partial file, and
// the converter started on them and waited for; once. True when the file
// was written.
bool WriteInHandler(Target& target)
{
    if (!target.armed || target.written.exchange(true))
        return false;
    const int fd = open(target.partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !DumpRawTrace(fd, g_run))
    {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        unlink(target.partial);
        SayNotWritten(target, error);
        return false;
    }
    close(fd);
    g_converter_argv[1] = target.partial;
    g_converter_argv[2] = target.final_path;
    const long pid = CloneChild();
    if (pid == 0)
    {
        // The child: only system calls until the new program. The
        // handler's signal is blocked here; the converter starts with
        // none blocked.
        sigset_t none;
        sigemptyset(&none);
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, _NSIG / 8);
        syscall(SYS_execve, "/proc/self/exe", g_converter_argv, environ);
        syscall(SYS_exit_group, 127);
    }
    int status = -1;
    long waited = -1;
    while (pid > 0 && (waited = syscall(SYS_wait4, pid, &status, 0, nullptr)) < 0 && errno == EINTR)
    {}
    if (pid > 0 && waited < 0) /* SIGCHLD ignored: the child was reaped unseen */
        return access(target.final_path, F_OK) == 0;
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        Say({"hosted: the trace was not written to ", target.final_path,
             ": its converter did not start; the raw "
             "records are in ",
             target.partial, "\n"});
    return false;
}

// A crash, an abort, SIGQUIT: an instant on the thread's lane, then the
// trace, and the signal takes its course with the handler there before.
void OnFatal(int sig, siginfo_t* info, void*)
{
    const int saved = errno;
    TraceInstantInHandler(sig == SIGQUIT ? TraceInstant::Quit : TraceInstant::Crash, SignalName(sig));
    WriteInHandler(g_file);
    WriteTraceOfFailingRun(true);
    sigaction(sig, &g_earlier[sig], nullptr);
    // A fault happens again as this handler returns; a sent signal is
    // raised again, and comes once the handler returns.
    if (!info || info->si_code <= 0)
        raise(sig);
    errno = saved;
}

void Arm(int sig)
{
    struct sigaction ours = {};
    ours.sa_sigaction = OnFatal;
    ours.sa_flags = SA_SIGINFO;
    sigemptyset(&ours.sa_mask);
    sigaction(sig, &ours, &g_earlier[sig]);
}

// A sanitizer's report ends the run past the handlers: the file from the
// raw records, as a signal's handler writes it.
void WriteAtSanitizerDeath()
{
    const int saved = errno;
    WriteInHandler(g_file);
    errno = saved;
}

// A misuse stop: its instant, then the file at once, before the stop's
// abort(), so that the file is written outside a signal handler.
void OnMisuse(const char* call, const char* task, const char* what)
{
    TraceMisuse(call, task, what);
    WriteTraceAtEnd();
}

// A fork's child runs on without the parent's files.
void AfterFork()
{
    g_tracing.store(false, std::memory_order_relaxed);
    g_file.written.store(true, std::memory_order_relaxed);
    g_folder.written.store(true, std::memory_order_relaxed);
}

unsigned EventsSetting()
{
    const char* name = NameOf(SettingName::TraceEvents);
    const char* value = getenv(name);
    if (!value || !*value)
        return kDefaultEvents;
    unsigned events = 0;
    if (!ParseCount(Trimmed(value), &events) || events < 1 || events > kMostEvents)
        MalformedSetting(name, value, "not a count of events from 1 to 16777216",
                         "a decimal count from 1 to 16777216 (events kept per lane)");
    return events;
}

constexpr char kFileAccepted[] =
    "the path of a regular file (or of none yet) in a folder that exists and can be written, of at most PATH_MAX - 1 "
    "bytes with parts of at most NAME_MAX";
constexpr char kFolderAccepted[] = "the path of a folder that exists and can be written, of at most PATH_MAX - 1 "
                                   "bytes with parts of at most NAME_MAX";

// Refuses path (setting name's value) when it, or it with a suffix of
// extra bytes on its last part, is longer than the system takes.
void CheckLength(SettingName name, const char* path, size_t extra, const char* accepted)
{
    const size_t length = strlen(path);
    if (length + extra >= PATH_MAX)
        MalformedSetting(NameOf(name), path,
                         "longer than the system takes (PATH_MAX is " + std::to_string(PATH_MAX) + " with its NUL)",
                         accepted);
    size_t part = 0;
    for (size_t i = 0; i <= length; ++i)
    {
        if (path[i] == '/' || path[i] == '\0')
        {
            if (part + (path[i] == '\0' ? extra : 0) > NAME_MAX)
                MalformedSetting(NameOf(name), path,
                                 "a part of it is longer than the system takes (NAME_MAX is " +
                                     std::to_string(NAME_MAX) + ")",
                                 accepted);
            part = 0;
        }
        else
            ++part;
    }
}

const char* KindOf(mode_t mode)
{
    return S_ISDIR(mode)    ? "a folder"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISCHR(mode)  ? "a character device (a terminal, /dev/null, /dev/full, ...)"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

// Whether a file can be made at path: made and removed again. Else errno.
bool CanMake(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    unlink(path);
    return true;
}

// target at path (with setting name's value), checked: its partial file
// can be made, it is no other kind of file, and an earlier run's file is
// gone.
void ArmFile(Target& target, SettingName name, const std::string& path, const char* value)
{
    CheckLength(name, path.c_str(), sizeof kPartial - 1, kFileAccepted);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        MalformedSetting(NameOf(name), value, std::string("the trace's file is ") + KindOf(st.st_mode), kFileAccepted);
    snprintf(target.final_path, sizeof target.final_path, "%s", path.c_str());
    snprintf(target.partial, sizeof target.partial, "%s%s", path.c_str(), kPartial);
    if (!CanMake(target.partial))
        MalformedSetting(NameOf(name), value,
                         std::string("cannot make the trace's file ") + target.partial + ": " + strerror(errno),
                         kFileAccepted);
    unlink(target.final_path);
    target.armed = true;
}

// QOR_HOSTED_TRACE_DIR: a folder that takes files; the file of this run's
// setting when a setting repeats it.
void ArmFolder(const char* folder)
{
    const SettingName name = SettingName::TraceDir;
    const std::string file = FailingTraceName(g_run.setting);
    CheckLength(name, folder, 1 + file.size() + sizeof kPartial - 1, kFolderAccepted);
    struct stat st;
    if (stat(folder, &st) != 0)
        MalformedSetting(NameOf(name), folder, std::string("the folder cannot be found: ") + strerror(errno),
                         kFolderAccepted);
    if (!S_ISDIR(st.st_mode))
        MalformedSetting(NameOf(name), folder, std::string("not a folder but ") + KindOf(st.st_mode), kFolderAccepted);
    const std::string path = std::string(folder) + "/" + file;
    if (!g_run.replayable)
    {
        const std::string probe = std::string(folder) + "/.qor-hosted-trace-" + std::to_string(getpid());
        if (!CanMake(probe.c_str()))
            MalformedSetting(NameOf(name), folder, std::string("cannot write in the folder: ") + strerror(errno),
                             kFolderAccepted);
        return;
    }
    ArmFile(g_folder, name, path, folder);
}

} // namespace

void StartTrace(const TraceRun& run, int64_t (*now_ns)(), int64_t start_ns)
{
    const char* file = getenv(NameOf(SettingName::Trace));
    const char* folder = getenv(NameOf(SettingName::TraceDir));
    const unsigned events = EventsSetting();
    if ((!file || !*file) && (!folder || !*folder))
        return;
    CopyCut(g_program, sizeof g_program, run.program);
    CopyCut(g_schedule, sizeof g_schedule, run.schedule);
    CopyCut(g_setting, sizeof g_setting, run.setting);
    g_run = run;
    g_run.program = g_program;
    g_run.schedule = g_schedule;
    g_run.setting = g_setting;
    if (file && *file)
        ArmFile(g_file, SettingName::Trace, file, file);
    if (folder && *folder)
        ArmFolder(folder);
    memcpy(g_converter_name, kTraceConverterName, sizeof g_converter_name);
    g_converter_argv[0] = g_converter_name;
    ConfigureTraceLanes(events, now_ns, start_ns, run.virtual_time);
    SetMisuseObserver(OnMisuse);
    pthread_atfork(nullptr, nullptr, AfterFork);
    for (const int sig : kFatalSignals)
        if (sig != SIGQUIT)
            Arm(sig);
    AddSanitizerDeathHook(WriteAtSanitizerDeath);
    SetPoisonObserver(TraceFreed);
    g_tracing.store(true, std::memory_order_relaxed);
}

void ArmTraceAtQuit()
{
    struct sigaction before;
    if (!Tracing() || sigaction(SIGQUIT, nullptr, &before) != 0)
        return;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN)
        return;
    Arm(SIGQUIT);
}

void WriteTraceAtEnd()
{
    WriteFromMemory(g_file);
}

void WriteTraceOfFailingRun(bool in_handler)
{
    const int saved = errno;
    if (in_handler ? WriteInHandler(g_folder) : WriteFromMemory(g_folder))
        Say({"hosted: the trace of this run is in ", g_folder.final_path, "\n"});
    errno = saved;
}

int ConvertRawTrace(const char* partial, const char* final_path)
{
    Target target;
    snprintf(target.final_path, sizeof target.final_path, "%s", final_path);
    snprintf(target.partial, sizeof target.partial, "%s", partial);
    std::string bytes;
    const int fd = open(partial, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        SayNotWritten(target, errno);
        return 1;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::string why;
    const std::optional<TraceSnapshot> snapshot = ReadRawTrace(bytes, &why);
    if (!snapshot)
    {
        Say({"hosted: the trace was not written to ", final_path, ": ", why.c_str(), "\n"});
        return 1;
    }
    if (!WriteText(target, TraceFileText(*snapshot)))
        return 1;
    SayDropped(target, *snapshot);
    return 0;
}

} // namespace hosted::detail
