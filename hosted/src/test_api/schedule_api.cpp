// <hosted/schedule.h>: scenarios run under a setting in children of the
// program itself, the exploration of random, and what the scheduler counts.
#include "src/test_api/scenario_runs.h"
#include "src/test_api/scenario_setting.h"
#include "src/memory/memory_task.h"
#include "src/schedule/scheduler.h"
#include "src/base/fatal.h"
#include "src/base/setting_names.h"
#include "src/schedule/program_time.h"
#include "src/schedule/choice_record.h"
#include "src/schedule/schedule_settings.h"
#include "src/base/failing_trace_name.h"
#include "src/base/setting_rule.h"
#include "src/base/write_all.h"

#include <hosted/program_clock.h>
#include <hosted/schedule.h>

#include <atomic>
#include <fstream>
#include <inttypes.h>
#include <iterator>
#include <limits.h>
#include <memory>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hosted {

namespace {

using detail::NameOf;
using detail::ScenarioRun;
using detail::SettingName;

// The setting that tells a child to run the body at once, and what it
// writes to its record descriptor around it.
constexpr const char* kMarker = NameOf(SettingName::Scenario);

std::atomic<bool> g_in_body{false};

std::string ShellQuoted(const std::string& word)
{
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-./=:,+@%") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The program and its arguments as it was started, from the kernel.
std::vector<std::string> OwnCommand()
{
    std::vector<std::string> argv;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        detail::FatalHost("readlink /proc/self/exe", errno);
    argv.emplace_back(path, static_cast<size_t>(length));
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    size_t at = all.find('\0'); // past argv[0], which the path replaces
    while (at != std::string::npos && at + 1 < all.size())
    {
        const size_t end = all.find('\0', at + 1);
        argv.push_back(all.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    return argv;
}

// The environment's entries that give a program setting.
std::vector<std::string> SettingEntries(const Setting& setting)
{
    const std::string schedule = detail::ScheduleText(setting);
    std::vector<std::string> entries = {
        std::string(NameOf(SettingName::Schedule)) + "=" + schedule,
        std::string(NameOf(SettingName::Time)) + "=" + (setting.virtual_time ? "virtual" : "real")};
    if (!setting.shared_memory.empty())
        entries.push_back(std::string(NameOf(SettingName::SharedMemory)) + "=" +
                          detail::SharedMemoryText(setting.shared_memory));
    return entries;
}

// ThreadSanitizer's options for a child: the caller's, and no second of
// sleep at the end (the start-up's end waits for the child's tasks
// itself), unless the caller chose one.
std::string SanitizerOptions()
{
    const char* options = getenv("TSAN_OPTIONS");
    std::string entry = std::string("TSAN_OPTIONS=") + (options ? options : "");
    if (entry.find("atexit_sleep_ms") == std::string::npos)
        entry += std::string(options && *options ? ":" : "") + "atexit_sleep_ms=0";
    return entry;
}

// Whether the environment's entry sets the variable name.
bool Sets(const char* entry, const char* name)
{
    const size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The caller's environment without what would make the child run another
// setting (the settings the child gets its own of), run another scenario,
// or skip the current test.
std::vector<std::string> ChildEnvironment(const Setting& setting)
{
    static const char* const cDroppedTestVariables[] = {
        "GTEST_TOTAL_SHARDS",
        "GTEST_SHARD_INDEX",
        "GTEST_SHARD_STATUS_FILE",
        "TEST_PREMATURE_EXIT_FILE",
    };
    std::vector<std::string> envp;
    for (char** entry = environ; *entry; ++entry)
    {
        bool dropped = false;
        for (const detail::SettingEntry& ours : detail::kSettingTable)
            dropped = dropped || (ours.set_for_child && Sets(*entry, ours.name));
        for (const char* name : cDroppedTestVariables)
            dropped = dropped || Sets(*entry, name);
        if (!dropped && strncmp(*entry, "TSAN_OPTIONS=", 13) != 0)
            envp.emplace_back(*entry);
    }
    envp.push_back(SanitizerOptions());
    for (std::string& entry : SettingEntries(setting))
        envp.push_back(std::move(entry));
    envp.push_back(std::string(kMarker) + "=run:" + std::to_string(detail::kRecordFd));
    return envp;
}

// In a child started by a call of this file: the descriptor of its record
// (-1 when a person started it with "run"). Not in one: -2.
int ChildRecordFd()
{
    return detail::ScenarioRecordFd();
}

// The child's part: runs body, writes the outcome, ends the program.
[[noreturn]] void RunBodyHere(const std::function<bool()>& body, int record_fd)
{
    g_in_body.store(true);
    if (record_fd >= 0)
    {
        detail::WriteAll(record_fd, detail::kRecordStartedLine.data(), detail::kRecordStartedLine.size());
        detail::SetChoiceRecord(record_fd);
    }
    const bool passed = body();
    const detail::RecordLineText line =
        detail::DoneLine({passed, SwitchCount(), SwitchTraceHash(), ClockNs(), detail::StepCount()});
    if (record_fd >= 0)
        detail::WriteAll(record_fd, line.text, line.size);
    else
        fprintf(stderr, "hosted: the scenario %s (%s)\n", passed ? "passed" : "failed",
                CurrentSetting().Environment().c_str());
    fflush(nullptr);
    exit(passed ? 0 : 1);
}

// In a child: runs the body and ends. Stops a call from a running body.
void RunInChildIfAsked(const std::function<bool()>& body)
{
    if (g_in_body.load())
        detail::Fatal("hosted::RunUnder", nullptr, "called from a scenario's body; scenarios do not nest");
    const int record_fd = ChildRecordFd();
    if (record_fd != -2)
        RunBodyHere(body, record_fd);
}

RunResult Finish(ScenarioRun& run, const Setting& setting, const std::vector<std::string>& argv)
{
    RunResult result;
    result.setting = setting;
    result.wait_status = run.wait_status;
    result.timed_out = run.timed_out;
    result.output = std::move(run.output);
    for (const std::string& arg : argv)
        result.command += (result.command.empty() ? "" : " ") + ShellQuoted(arg);
    const std::string_view record = run.record;
    const std::string_view started = detail::kRecordStartedLine;
    result.body_ran = record.substr(0, started.size()) == started;
    bool passed = false;
    // After "ran": the choice points of systematic, its steps, and the
    // line of the body's end among them (choice_record.h).
    for (size_t at = result.body_ran ? started.size() : record.size(); at < record.size();)
    {
        const size_t end = record.find('\n', at);
        if (end == std::string_view::npos)
            break; // cut short by the child's end
        detail::RecordLine line = detail::ReadRecordLine(record.substr(at, end - at));
        at = end + 1;
        switch (line.kind)
        {
        case detail::RecordLine::Kind::Choice:
            line.choice.steps_before = result.step_log.size();
            result.choices.push_back(std::move(line.choice));
            break;
        case detail::RecordLine::Kind::Step:
            result.step_log.push_back(line.step);
            break;
        case detail::RecordLine::Kind::Shared:
            result.shared_memory.push_back(line.shared);
            break;
        case detail::RecordLine::Kind::TraceEnd:
            result.end_trace_hash = line.trace_hash;
            break;
        case detail::RecordLine::Kind::Done:
            result.body_returned = true;
            passed = line.done.passed;
            result.switches = line.done.switches;
            result.trace_hash = line.done.trace_hash;
            result.clock_ns = line.done.clock_ns;
            result.steps = line.done.steps;
            break;
        case detail::RecordLine::Kind::Started:
        case detail::RecordLine::Kind::Other:
            break;
        }
    }
    result.passed = result.body_returned && passed && run.reaped && WIFEXITED(run.wait_status) &&
                    WEXITSTATUS(run.wait_status) == 0 && !run.timed_out;
    // The trace a failing child kept under QOR_HOSTED_TRACE_DIR: it
    // removed an earlier run's at its start, so one there now is its own.
    const char* folder = detail::SettingValue(SettingName::TraceDir);
    if (!result.passed && folder && *folder)
    {
        const std::string kept = std::string(folder) + "/" + detail::FailingTraceName(detail::ScheduleText(setting));
        if (access(kept.c_str(), F_OK) == 0)
            result.trace_file = kept;
    }
    return result;
}

// The program's command and options.arguments after it, where an
// argument --NAME=VALUE of options replaces the program's own --NAME=...
// (its --gtest_filter), so that the replay command says each once.
std::vector<std::string> ChildArguments(const Options& options)
{
    std::vector<std::string> argv = OwnCommand();
    for (const std::string& added : options.arguments)
    {
        const size_t equals = added.find('=');
        if (added.rfind("--", 0) != 0 || equals == std::string::npos)
            continue;
        const std::string name = added.substr(0, equals + 1);
        for (size_t i = argv.size(); i-- > 1;)
            if (argv[i].rfind(name, 0) == 0)
                argv.erase(argv.begin() + static_cast<ptrdiff_t>(i));
    }
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    return argv;
}

// Runs setting_of(0) to setting_of(count - 1) in order, up to
// options.jobs at a time, and hands each to ended as it ends, with its
// index. No run at stop_at or after is started (ended may lower it). A
// child that cannot be started ends the pool: the next would fail alike.
void RunPool(const std::vector<std::string>& argv, const Options& options, uint64_t count,
             const std::function<Setting(uint64_t)>& setting_of,
             const std::function<void(uint64_t, RunResult&&)>& ended, uint64_t& stop_at)
{
    const size_t jobs = options.jobs > 0 ? options.jobs : 1;
    std::vector<std::unique_ptr<ScenarioRun>> running;
    std::vector<Setting> settings; // of the runs in running
    uint64_t next = 0;
    for (;;)
    {
        while (running.size() < jobs && next < count && next < stop_at)
        {
            auto run = std::make_unique<ScenarioRun>();
            run->index = next;
            const Setting setting = setting_of(next++);
            if (!detail::StartScenarioRun(*run, argv, ChildEnvironment(setting), options.limit_ms))
            {
                ended(run->index, Finish(*run, setting, argv));
                return;
            }
            running.push_back(std::move(run));
            settings.push_back(setting);
        }
        if (running.empty())
            return;
        std::vector<ScenarioRun*> watched;
        for (const auto& run : running)
            watched.push_back(run.get());
        const size_t done = detail::AwaitOne(watched);
        const uint64_t index = running[done]->index;
        RunResult result = Finish(*running[done], settings[done], argv);
        running.erase(running.begin() + static_cast<ptrdiff_t>(done));
        settings.erase(settings.begin() + static_cast<ptrdiff_t>(done));
        ended(index, std::move(result));
    }
}

// Runs setting_of(0) to setting_of(count - 1) as RunPool does and returns
// the failing run of the lowest index (every one below it passed).
std::optional<RunResult> LowestFailing(const std::vector<std::string>& argv, const Options& options, uint64_t count,
                                       const std::function<Setting(uint64_t)>& setting_of)
{
    std::optional<RunResult> lowest;
    uint64_t stop_at = count;
    RunPool(
        argv, options, count, setting_of,
        [&](uint64_t i, RunResult&& result) {
            if (!result.passed && i < stop_at)
            {
                stop_at = i;
                lowest = std::move(result);
            }
        },
        stop_at);
    return lowest;
}

} // namespace

std::string Setting::Environment() const
{
    std::string environment;
    for (const std::string& entry : SettingEntries(*this))
        environment += (environment.empty() ? "" : " ") + entry;
    return environment;
}

Setting CurrentSetting()
{
    Setting setting = detail::ScheduleSetting();
    setting.virtual_time = detail::VirtualTime();
    return setting;
}

bool IsScenarioChild()
{
    return ChildRecordFd() != -2;
}

std::string RunResult::Ending() const
{
    if (timed_out)
        return "killed at the end of its limit";
    std::string ending;
    if (wait_status < 0)
        ending = "not started";
    else if (WIFEXITED(wait_status))
        ending = "exit status " + std::to_string(WEXITSTATUS(wait_status));
    else if (WIFSIGNALED(wait_status))
        ending = std::string("signal ") + std::to_string(WTERMSIG(wait_status)) + " (" +
                 strsignal(WTERMSIG(wait_status)) + ")";
    else
        ending = "status " + std::to_string(wait_status);
    if (wait_status >= 0 && !body_ran)
        ending += ", without running the scenario";
    else if (wait_status >= 0 && !body_returned)
        ending += ", inside the scenario";
    return ending;
}

std::string RunResult::ReplayCommand() const
{
    return setting.Environment() + " " + kMarker + "=run " + command;
}

namespace {

// pct's S where a setting leaves it out: the steps of a first run (one
// priority, no change point: the default schedule) to the body's end, and
// a half more for the schedules that take longer; the run in *first.
uint64_t MeasuredSteps(const std::function<bool()>& body, const Options& options, bool virtual_time,
                       const std::vector<uint64_t>& shared, RunResult* first)
{
    Setting setting{Mode::Pct, 0, virtual_time};
    setting.shared_memory = shared;
    setting.depth = 1;
    setting.steps = 1; // no change point, so any S: given, not measured again
    Options measure = options;
    measure.trace_file.clear();
    *first = RunUnder(setting, body, measure);
    return first->steps + first->steps / 2 + 1;
}

// settings with pct's S measured where it is left out (one first run for
// each time of them).
std::vector<Setting> WithPctSteps(std::vector<Setting> settings, const std::function<bool()>& body,
                                  const Options& options)
{
    uint64_t measured[2] = {0, 0}; // real time, virtual time
    for (Setting& setting : settings)
        if (setting.mode == Mode::Pct && setting.steps == 0)
        {
            uint64_t& steps = measured[setting.virtual_time ? 1 : 0];
            if (steps == 0)
            {
                RunResult first;
                steps = MeasuredSteps(body, options, setting.virtual_time, setting.shared_memory, &first);
            }
            setting.steps = steps;
        }
    return settings;
}

} // namespace

RunResult RunUnder(const Setting& given, const std::function<bool()>& body, const Options& options)
{
    RunInChildIfAsked(body);
    const Setting setting = WithPctSteps({given}, body, options)[0];
    ScenarioRun run;
    const std::vector<std::string> argv = ChildArguments(options);
    std::vector<std::string> envp = ChildEnvironment(setting);
    if (!options.trace_file.empty())
        envp.push_back(std::string(NameOf(SettingName::Trace)) + "=" + options.trace_file);
    if (detail::StartScenarioRun(run, argv, envp, options.limit_ms))
        detail::AwaitOne({&run});
    RunResult result = Finish(run, setting, argv);
    if (!options.trace_file.empty() && access(options.trace_file.c_str(), F_OK) == 0)
        result.trace_file = options.trace_file;
    return result;
}

std::vector<RunResult> RunEach(const std::vector<Setting>& settings, const std::function<bool()>& body,
                               const Options& options)
{
    RunInChildIfAsked(body);
    const std::vector<Setting> measured = WithPctSteps(settings, body, options);
    std::vector<RunResult> results(settings.size());
    uint64_t stop_at = settings.size();
    RunPool(
        ChildArguments(options), options, settings.size(), [&](uint64_t i) { return measured[i]; },
        [&](uint64_t i, RunResult&& result) { results[i] = std::move(result); }, stop_at);
    return results;
}

std::optional<RunResult> SharingRun(const std::function<bool()>& body, const Options& options)
{
    RunInChildIfAsked(body);
    if (!detail::g_instrumented)
        return std::nullopt;
    Setting first{Mode::Systematic, 0, options.virtual_time};
    first.bound = 0;
    return RunUnder(first, body, options);
}

std::optional<RunResult> FirstFailingRandom(const std::function<bool()>& body, uint64_t count, const Options& options)
{
    RunInChildIfAsked(body);
    std::vector<uint64_t> shared;
    if (std::optional<RunResult> sharing = SharingRun(body, options))
    {
        if (!sharing->passed)
            return sharing;
        shared = std::move(sharing->shared_memory);
    }
    return LowestFailing(ChildArguments(options), options, count, [&](uint64_t i) {
        Setting setting{Mode::Random, options.first_number + i, options.virtual_time};
        setting.shared_memory = shared;
        return setting;
    });
}

std::optional<RunResult> FirstFailingPct(const std::function<bool()>& body, uint64_t count, uint32_t depth,
                                         uint64_t steps, const Options& options)
{
    RunInChildIfAsked(body);
    const std::vector<std::string> argv = ChildArguments(options);
    std::vector<uint64_t> shared;
    if (std::optional<RunResult> sharing = SharingRun(body, options))
    {
        if (!sharing->passed)
            return sharing;
        shared = std::move(sharing->shared_memory);
    }
    if (steps == 0)
    {
        RunResult first;
        steps = MeasuredSteps(body, options, options.virtual_time, shared, &first);
        if (!first.passed)
            return first;
    }
    return LowestFailing(argv, options, count, [&](uint64_t i) {
        Setting setting{Mode::Pct, options.first_number + i, options.virtual_time};
        setting.depth = depth;
        setting.steps = steps;
        setting.shared_memory = shared;
        return setting;
    });
}

uint64_t ClockNs()
{
    const auto since_epoch = ProgramClock::now().time_since_epoch();
    return static_cast<uint64_t>(since_epoch.count() - detail::ProgramStartNs());
}

uint64_t SwitchCount()
{
    return detail::SwitchCount();
}

uint64_t SwitchTraceHash()
{
    return detail::SwitchTraceHash();
}

} // namespace hosted
