#ifndef QOR_TESTS_HOSTED_RUN_CHILD_H
#define QOR_TESTS_HOSTED_RUN_CHILD_H
/* Runs a child program for a test and takes what it wrote and its exit
   status: standard input is /dev/null, standard output and standard error
   are pipes that the calling thread reads to their end, and the program
   runs in a session of its own, without a controlling terminal. It is
   given 90 seconds, then killed. */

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

extern char** environ;

namespace child {

struct Outcome
{
    int status = -1; /* the exit status; -1 when it did not exit normally */
    std::string out, err;
};

/* Runs argv (argv[0] is the program's path) in the test's environment. */
inline Outcome Run(const std::vector<std::string>& args)
{
    Outcome run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "no pipes";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(spawned, 0) << args[0];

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
        ADD_FAILURE() << args[0] << " did not end within 90 seconds";
        kill(pid, SIGKILL);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

/* Runs the child program probe (programs/probe.cpp) in one of its modes,
   with the test's environment less its QOR_HOSTED_ settings plus env
   (shell words, such as "QOR_HOSTED_STRICT=1" or "'QOR_HOSTED_FAULTS=a b'"),
   in the working folder folder (the test's own when empty; a path without
   quotes). The probe is
   given 60 seconds. */
inline Outcome RunProbe(const std::string& mode, const std::string& env = "", const std::string& folder = "")
{
    const std::string command = (folder.empty() ? "" : "cd '" + folder + "' && ") +
                                "exec env -u QOR_HOSTED_DEBUG -u QOR_HOSTED_STRICT -u QOR_HOSTED_FAULTS " + env +
                                " timeout 60 " QOR_TEST_PROGRAM_DIR "/probe " + mode;
    return Run({"/bin/sh", "-c", command});
}

} // namespace child

#endif
