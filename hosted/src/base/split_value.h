#ifndef HOSTED_SPLIT_VALUE_H
#define HOSTED_SPLIT_VALUE_H
/* A 64-bit value that one thread at a time writes and any thread reads,
   without a 64-bit atomic (a library call on 32-bit PowerPC, which
   programs linked by hand do not bring): two 32-bit halves under a
   sequence count, odd while they are written. Sequentially consistent
   throughout (no fences, which ThreadSanitizer does not model): a reader
   that sees a half the writer stored sees the count moved on after its
   first look, and tries again. Allocates nothing and takes no lock: a
   signal handler may read it (and should look a bounded number of times:
   it may have stopped the writer in its midst, on its own thread). The
   virtual clock (schedule/virtual_clock.cpp) and the trace's step clock
   (trace/trace_lanes.cpp) are ones. */

#include <atomic>
#include <stdint.h>

namespace hosted::detail {

class SplitValue
{
public:
    constexpr SplitValue() = default;
    SplitValue(const SplitValue&) = delete;
    SplitValue& operator=(const SplitValue&) = delete;

    /* The writer's (one at a time). */
    void Store(int64_t value)
    {
        const uint64_t bits = static_cast<uint64_t>(value);
        m_Sequence.fetch_add(1);
        m_High.store(static_cast<uint32_t>(bits >> 32));
        m_Low.store(static_cast<uint32_t>(bits));
        m_Sequence.fetch_add(1);
    }

    /* One look: false when the writer was writing meanwhile. */
    bool TryLoad(int64_t& value) const
    {
        const uint32_t before = m_Sequence.load();
        const uint64_t bits = (static_cast<uint64_t>(m_High.load()) << 32) | m_Low.load();
        if ((before & 1) || m_Sequence.load() != before)
            return false;
        value = static_cast<int64_t>(bits);
        return true;
    }

private:
    std::atomic<uint32_t> m_Sequence{0}; /* odd while the writer writes */
    std::atomic<uint32_t> m_High{0}, m_Low{0};
};

} // namespace hosted::detail

#endif
