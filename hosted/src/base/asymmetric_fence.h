#ifndef HOSTED_ASYMMETRIC_FENCE_H
#define HOSTED_ASYMMETRIC_FENCE_H
/* A fence split between a fast side and a slow side. Where one thread
   takes a lock over and over and others only now and then (a port's
   receiver and the rare other taker), the fast side orders its store
   before its load with LightFence, a mere compiler barrier, and the slow
   side pays for both with HeavyFence, which makes every running thread
   of the process pass a full memory barrier (Linux's membarrier). A pair
   (fast: store A, LightFence, load B; slow: store B, HeavyFence, load A)
   then behaves as if both sides had a sequentially consistent fence: at
   least one of them sees the other's store. Callable from any thread. */

#include <atomic>

namespace hosted::detail {

/* False where the host has no private expedited membarrier (an old
   kernel, an emulator), and under ThreadSanitizer, which does not model
   it: users then fall back on read-modify-writes. Decided on the first
   call and fixed from then on. The first call registers the process,
   which costs microseconds while it has one thread and tens of
   milliseconds once it has more: start-up makes it before any thread
   starts, and a later first call (a program without the start-up) is
   the fallback. */
bool AsymmetricFences();
/* The slow side; only when AsymmetricFences(). Dies if the host refuses
   it after all. */
void HeavyFence();
/* The fast side. */
inline void LightFence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace hosted::detail

#endif
