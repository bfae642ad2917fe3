#ifndef QOR_TESTS_IN_ANOTHER_TASK_H
#define QOR_TESTS_IN_ANOTHER_TASK_H
/* For tests of calls from a task other than the one that built an object:
   runs code in a new NP_Child process. The wait for it is the platform's
   (a QOR_Timer's), so that under the one-CPU schedules the process has
   the CPU at once; a join of a host thread would hold it. One call at a
   time, from any task. */

#include <qor/qor_timer.h>

#include <proto/dos.h>
#include <proto/exec.h>

#include <functional>

namespace qor_test {

namespace in_another_task_detail {

struct InProcess
{
    const std::function<void()>* fn = nullptr;
    Task* starter = nullptr;
    int8 done_bit = -1;
};
inline InProcess g_in_process;

inline void Entry()
{
    (*g_in_process.fn)();
    IExec->Signal(g_in_process.starter, 1UL << g_in_process.done_bit);
}

} // namespace in_another_task_detail

/* Runs fn in a new process named name and returns once fn has, waiting
   for it at most bound_ms; false when it did not finish in time, or no
   signal or process could be had. */
inline bool InAnotherTask(const std::function<void()>& fn, const char* name = "intruder", uint32 bound_ms = 10000)
{
    using namespace in_another_task_detail;
    g_in_process = {&fn, IExec->FindTask(NULL), IExec->AllocSignal(-1)};
    if (g_in_process.done_bit < 0)
        return false;
    const uint32 done = 1UL << g_in_process.done_bit;
    bool finished = false;
    if (IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, &Entry, NP_Child, TRUE, TAG_DONE) != NULL)
    {
        QOR_Timer timer;
        finished = (timer.WaitWithTimeout(done, bound_ms) & done) != 0;
    }
    IExec->FreeSignal(g_in_process.done_bit);
    return finished;
}

} // namespace qor_test

#endif
