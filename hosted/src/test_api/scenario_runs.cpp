// The children of <hosted/schedule.h>: started, read while they run, and
// reaped, each within its limit.
#include "src/test_api/scenario_runs.h"
#include "src/base/fatal.h"
#include "src/base/host_clock.h"
#include "src/schedule/futex.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hosted::detail {

namespace {

// Pipes live above the descriptors that a child is given (0 to kRecordFd),
// so that no dup2 of the child's is a no-op that keeps close-on-exec.
constexpr int kLowestOwnFd = 10;
// Without a pidfd, how often a run is looked at for its end.
constexpr int kPollWithoutPidfdMs = 20;

void Close(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose ends are close-on-exec and above kLowestOwnFd; the read end
// does not block.
bool MakePipe(int& read_end, int& write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end = fcntl(ends[0], F_DUPFD_CLOEXEC, kLowestOwnFd);
    write_end = fcntl(ends[1], F_DUPFD_CLOEXEC, kLowestOwnFd);
    close(ends[0]);
    close(ends[1]);
    if (read_end < 0 || write_end < 0)
    {
        Close(read_end);
        Close(write_end);
        return false;
    }
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    return true;
}

// The child's end as a descriptor that poll sees; -1 where the kernel has
// none (the run is then looked at every kPollWithoutPidfdMs).
int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
    {
        const int own = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, kLowestOwnFd);
        close(static_cast<int>(fd));
        return own;
    }
#else
    (void)pid;
#endif
    return -1;
}

// Reads what fd has now into text (output: only its last kKeptOutput
// bytes); closes fd at its end.
void Drain(int& fd, std::string& text, bool keep_tail)
{
    char buffer[16384];
    while (fd >= 0)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
        {
            text.append(buffer, static_cast<size_t>(got));
            if (keep_tail && text.size() > 2 * kKeptOutput)
                text.erase(0, text.size() - kKeptOutput);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        Close(fd); // its end, or an error that ends it as well
    }
}

void Reap(ScenarioRun& run, bool block)
{
    int status = 0;
    pid_t got;
    do
        got = waitpid(run.pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == run.pid)
    {
        run.reaped = true;
        run.wait_status = status;
        Close(run.exit_fd);
    }
    else if (got < 0)
        FatalHost("waitpid", errno);
}

} // namespace

ScenarioRun::~ScenarioRun()
{
    if (pid > 0 && !reaped)
    {
        kill(pid, SIGKILL);
        Reap(*this, true);
    }
    Close(output_fd);
    Close(record_fd);
    Close(exit_fd);
}

bool StartScenarioRun(ScenarioRun& run, const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                      uint32_t limit_ms)
{
    int output_write = -1, record_write = -1;
    if (!MakePipe(run.output_fd, output_write) || !MakePipe(run.record_fd, record_write))
    {
        run.output = std::string("no pipe for the child: ") + strerror(errno);
        Close(output_write);
        return false;
    }
    std::vector<char*> args, env;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : envp)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output_write, 1);
    posix_spawn_file_actions_adddup2(&actions, output_write, 2);
    posix_spawn_file_actions_adddup2(&actions, record_write, kRecordFd);
    // The child starts with the default handling of every signal and none
    // blocked, whatever the calling task has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawn(&run.pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output_write);
    close(record_write);
    if (error != 0)
    {
        run.pid = -1;
        run.output = std::string("cannot start ") + argv[0] + ": " + strerror(error);
        Close(run.output_fd);
        Close(run.record_fd);
        return false;
    }
    run.exit_fd = OpenPidfd(run.pid);
    run.deadline_ns = static_cast<int64_t>(HostNowNs()) + static_cast<int64_t>(limit_ms) * 1000000;
    return true;
}

size_t AwaitOne(const std::vector<ScenarioRun*>& runs)
{
    for (;;)
    {
        std::vector<pollfd> watched;
        int64_t first_deadline = INT64_MAX;
        bool without_pidfd = false;
        const int64_t now = static_cast<int64_t>(HostNowNs());
        for (size_t i = 0; i < runs.size(); ++i)
        {
            ScenarioRun& run = *runs[i];
            if (!run.reaped && run.exit_fd < 0)
            {
                Reap(run, false);
                without_pidfd = true;
            }
            if (run.reaped)
            {
                // What it wrote before its end is in the pipes still.
                Drain(run.output_fd, run.output, true);
                Drain(run.record_fd, run.record, false);
                Close(run.output_fd);
                Close(run.record_fd);
                return i;
            }
            if (!run.timed_out && now >= run.deadline_ns)
            {
                run.timed_out = true;
                kill(run.pid, SIGKILL);
            }
            if (!run.timed_out && run.deadline_ns < first_deadline)
                first_deadline = run.deadline_ns;
            for (const int fd : {run.output_fd, run.record_fd, run.exit_fd})
                if (fd >= 0)
                    watched.push_back({fd, POLLIN, 0});
        }
        int timeout_ms = first_deadline == INT64_MAX ? -1 : static_cast<int>((first_deadline - now) / 1000000 + 1);
        if (without_pidfd && (timeout_ms < 0 || timeout_ms > kPollWithoutPidfdMs))
            timeout_ms = kPollWithoutPidfdMs;
        if (poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR)
            FatalHost("poll", errno);
        for (ScenarioRun* run : runs)
        {
            Drain(run->output_fd, run->output, true);
            Drain(run->record_fd, run->record, false);
            if (run->exit_fd >= 0)
            {
                pollfd ended = {run->exit_fd, POLLIN, 0};
                if (poll(&ended, 1, 0) == 1)
                    Reap(*run, true);
            }
        }
    }
}

} // namespace hosted::detail
