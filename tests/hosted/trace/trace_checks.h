#ifndef QOR_TESTS_HOSTED_TRACE_CHECKS_H
#define QOR_TESTS_HOSTED_TRACE_CHECKS_H
/* What the trace's tests share: a folder of their own,
   and the verdicts of the checker (tests/support/check_trace.py.in, made
   with the trace's vocabulary) and of qor-trace on a trace. */

#include "run_child.h"
#include "slurp.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace trace_checks {

using support::Slurp;

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

/* A folder of the test's own, made afresh. */
inline std::string Folder(const std::string& name)
{
    const std::string folder = testing::TempDir() + "trace_test_" + name + "_" + std::to_string(getpid());
    child::Run({"/bin/rm", "-rf", folder});
    child::Run({"/bin/mkdir", "-p", folder});
    return folder;
}

/* What check_trace.py finds wrong with the trace at path ("" when nothing). */
inline std::string Problems(const std::string& path)
{
    const child::Outcome checked = child::Run({QOR_PYTHON, QOR_CHECK_TRACE, path});
    return checked.status == 0 ? "" : "status " + std::to_string(checked.status) + ": " + checked.out + checked.err;
}

/* What qor-trace says of the trace at path with the arguments args (its
   summary; with -o, nothing): status 0 and nothing on standard error, or
   the failure in words. */
inline std::string Viewed(const std::string& path, std::vector<std::string> args, std::string* out = nullptr)
{
    args.insert(args.begin(), {QOR_TOOL_DIR "/qor-trace", path});
    const child::Outcome run = child::Run(args);
    if (out)
        *out = run.out;
    return run.status == 0 && run.err.empty() ? "" : "status " + std::to_string(run.status) + ": " + run.err;
}

} // namespace trace_checks

#endif
