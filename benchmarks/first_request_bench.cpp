/* The first timer.device request of a program against its later ones:
   BM_TimerFirstRequest/<schedule> starts qor_first_request_probe (beside
   this program) afresh for each iteration under one schedule (host,
   platform, random:7, platform with virtual time) and reports the
   medians over the runs of its first Delay(10)'s lateness (first_us) and
   of the later ones' (later_us), in microseconds. A first request that
   waits for a one-time cost of the process shows as first_us far above
   later_us. */

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace qor_bench {
namespace {

struct Mode
{
    const char* label;
    const char* schedule;
    const char* time; /* QOR_HOSTED_TIME, or null */
};

const Mode c_Modes[] = {
    {"host", "host", nullptr},
    {"platform", "platform", nullptr},
    {"random:7", "random:7", nullptr},
    {"platform+virtual", "platform", "virtual"},
};

std::string ProbePath()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "qor_first_request_probe";
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "qor_first_request_probe";
}

/* The environment without the schedule's and time's settings, with the
   mode's on top. */
std::vector<std::string> ProbeEnvironment(const Mode& mode)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (strncmp(*entry, "QOR_HOSTED_SCHEDULE=", 20) != 0 && strncmp(*entry, "QOR_HOSTED_TIME=", 16) != 0)
            env.emplace_back(*entry);
    env.push_back(std::string("QOR_HOSTED_SCHEDULE=") + mode.schedule);
    if (mode.time)
        env.push_back(std::string("QOR_HOSTED_TIME=") + mode.time);
    return env;
}

/* Runs the probe once: its line's two figures, or false. */
bool RunProbe(const std::string& path, const std::vector<std::string>& env, double* first, double* later)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while (error == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return sscanf(text.c_str(), "first_us %lf later_us %lf", first, later) == 2;
}

void BM_TimerFirstRequest(benchmark::State& state)
{
    const Mode& mode = c_Modes[state.range(0)];
    state.SetLabel(mode.label);
    const std::string path = ProbePath();
    const std::vector<std::string> env = ProbeEnvironment(mode);
    std::vector<double> firsts, laters;
    for (auto _ : state)
    {
        double first = 0, later = 0;
        if (!RunProbe(path, env, &first, &later))
        {
            state.SkipWithError(("cannot run " + path).c_str());
            return;
        }
        firsts.push_back(first);
        laters.push_back(later);
    }
    state.counters["first_us"] = Percentile(firsts, 50);
    state.counters["later_us"] = Percentile(laters, 50);
    state.counters["first_max_us"] = Percentile(firsts, 100);
}
BENCHMARK(BM_TimerFirstRequest)->DenseRange(0, 3)->Iterations(7)->UseRealTime();

} // namespace
} // namespace qor_bench
