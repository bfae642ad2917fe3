#ifndef QOR_TESTS_HOSTED_RUN_CHILD_H
#define QOR_TESTS_HOSTED_RUN_CHILD_H
/* Runs the child program probe (programs/probe.cpp) to its end, with the
   one child-program helper of the tests (child_program.h). */

#include "child_program.h"

#include <string>

namespace child {

/* Runs the child program name of programs/ with arguments args (shell
   words), with the test's environment less its QOR_HOSTED_ settings plus
   env (shell words, such as "QOR_HOSTED_STRICT=1" or
   "'QOR_HOSTED_FAULTS=a b'"), in the working folder folder (the test's
   own when empty). The program is given 60 seconds. */
inline Outcome RunProgram(const std::string& name, const std::string& args, const std::string& env = "",
                          const std::string& folder = "")
{
    Launch launch;
    launch.argv = {"/bin/sh", "-c",
                   "exec env -u QOR_HOSTED_DEBUG -u QOR_HOSTED_STRICT -u QOR_HOSTED_FAULTS -u QOR_HOSTED_SCHEDULE "
                   "-u QOR_HOSTED_TIME -u QOR_HOSTED_KEYS " +
                       env + " timeout 60 " QOR_TEST_PROGRAM_DIR "/" + name + " " + args};
    launch.in = Launch::In::Null;
    launch.folder = folder;
    return Run(launch);
}

/* How a program ended, for the runs whose signal counts: its exit status,
   or 128 and the signal that ended it, as a shell says it. */
struct Ending
{
    int code = -1;
    std::string err;
};

/* Runs the child program name as RunProgram does, after the shell words
   of shell (a ulimit, a trap), within seconds (then SIGKILL ends it, code
   137); standard output is dropped. */
inline Ending RunProgramToItsEnd(const std::string& name, const std::string& args, const std::string& env,
                                 const std::string& shell = "", int seconds = 60)
{
    Launch launch;
    launch.argv = {"/bin/sh", "-c",
                   shell +
                       " env -u QOR_HOSTED_DEBUG -u QOR_HOSTED_STRICT -u QOR_HOSTED_FAULTS -u "
                       "QOR_HOSTED_SCHEDULE -u QOR_HOSTED_TIME -u QOR_HOSTED_KEYS " +
                       env + " timeout -s KILL " + std::to_string(seconds) + " " QOR_TEST_PROGRAM_DIR "/" + name + " " +
                       args + " >/dev/null; echo \"ending $?\" >&2"};
    launch.in = Launch::In::Null;
    const Outcome run = Run(launch);
    Ending ending;
    const size_t at = run.err.rfind("ending ");
    if (at != std::string::npos)
    {
        ending.code = std::stoi(run.err.substr(at + 7));
        ending.err = run.err.substr(0, at);
    }
    else
        ending.err = run.err;
    return ending;
}

/* Runs probe in one of its modes, as RunProgram does. */
inline Outcome RunProbe(const std::string& mode, const std::string& env = "", const std::string& folder = "")
{
    return RunProgram("probe", mode, env, folder);
}

} // namespace child

#endif
