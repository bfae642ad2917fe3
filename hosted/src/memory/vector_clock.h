#ifndef HOSTED_VECTOR_CLOCK_H
#define HOSTED_VECTOR_CLOCK_H
/* A vector clock of the race detector (race_detector.h): for each task,
   by its number (1 up; MemoryTask::number), the last of its steps of
   time known to have happened before. A task missing from the vector is
   at 0. Copyable; not thread-safe (the detector runs only on the task
   that holds the CPU). */

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace hosted::detail {

class VectorClock
{
public:
    uint32_t Of(uint32_t task) const { return task < m_Clocks.size() ? m_Clocks[task] : 0; }

    /* Each entry the larger of its own and other's. */
    void Join(const VectorClock& other)
    {
        if (other.m_Clocks.size() > m_Clocks.size())
            m_Clocks.resize(other.m_Clocks.size(), 0);
        for (size_t i = 0; i < other.m_Clocks.size(); ++i)
            if (other.m_Clocks[i] > m_Clocks[i])
                m_Clocks[i] = other.m_Clocks[i];
    }

    /* task's own entry one further. */
    void Tick(uint32_t task)
    {
        if (task >= m_Clocks.size())
            m_Clocks.resize(task + 1, 0);
        ++m_Clocks[task];
    }

    /* Back to all 0, keeping the storage. */
    void Clear() { m_Clocks.clear(); }

private:
    std::vector<uint32_t> m_Clocks;
};

} // namespace hosted::detail

#endif
