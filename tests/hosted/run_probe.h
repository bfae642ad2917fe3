#ifndef QOR_TESTS_HOSTED_RUN_PROBE_H
#define QOR_TESTS_HOSTED_RUN_PROBE_H
/* Runs the child program probe (programs/probe.cpp) in one of its modes,
   with the test's environment less its QOR_HOSTED_ settings plus env
   (shell words, such as "QOR_HOSTED_STRICT=1" or "'QOR_HOSTED_FAULTS=a b'"),
   in the working folder folder (the test's own when empty). Standard
   output and standard error are pipes that the calling thread reads to
   their end. The probe is given 60 seconds; RunProbe returns within 90. */

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace probe {

struct Outcome
{
    int status = -1; /* the exit status; -1 when it did not exit normally */
    std::string out, err;
};

inline Outcome RunProbe(const std::string& mode, const std::string& env = "", const std::string& folder = "")
{
    const std::string command = (folder.empty() ? "" : "cd '" + folder + "' && ") +
                                "exec env -u QOR_HOSTED_DEBUG -u QOR_HOSTED_STRICT -u QOR_HOSTED_FAULTS " + env +
                                " timeout 60 " QOR_TEST_PROGRAM_DIR "/probe " + mode;
    Outcome run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(spawned, 0) << command;

    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (spawned == 0 && (ends[0].fd >= 0 || ends[1].fd >= 0) && std::chrono::steady_clock::now() < deadline)
    {
        if (poll(ends, 2, 1000) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            if (ends[i].fd < 0 || !ends[i].revents)
                continue;
            char buf[65536];
            const ssize_t n = read(ends[i].fd, buf, sizeof buf);
            if (n > 0)
                texts[i]->append(buf, static_cast<size_t>(n));
            else
                ends[i].fd = -1;
        }
    }
    close(out[0]);
    close(err[0]);
    if (spawned != 0)
        return run;
    if (ends[0].fd >= 0 || ends[1].fd >= 0)
    {
        ADD_FAILURE() << "probe " << mode << " did not end within 90 seconds";
        kill(pid, SIGKILL);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

} // namespace probe

#endif
