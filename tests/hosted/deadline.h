#ifndef QOR_TESTS_HOSTED_DEADLINE_H
#define QOR_TESTS_HOSTED_DEADLINE_H
// Bounds a cross-task wait in a test: sends signal to task once after the
// given time unless destroyed first, so a Wait that includes that signal
// cannot hang the test.

#include <proto/exec.h>
#include <dos/dos.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qor_test {

class Deadline
{
public:
    Deadline(Task* task, std::chrono::milliseconds after, uint32 signal = SIGBREAKF_CTRL_C)
        : m_Thread([this, task, after, signal] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              if (!m_Changed.wait_for(lock, after, [this] { return m_Done; }))
                  IExec->Signal(task, signal);
          })
    {}
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Done = false;
    std::thread m_Thread;
};

} // namespace qor_test

#endif
