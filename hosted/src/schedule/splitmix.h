#ifndef HOSTED_SPLITMIX_H
#define HOSTED_SPLITMIX_H
/* splitmix64, the one generator of the one-CPU schedules (random's
   choices, pct's priorities and change points) and the mixer of the
   scheduler's stable names: one 64-bit state, so that a number names the
   whole stream. Pure functions; the caller owns the state. */

#include <stdint.h>

namespace hosted::detail {

/* splitmix64's finalizer: a 64-bit value mixed. */
inline uint64_t Mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

/* The next number of the stream whose state is *state. */
inline uint64_t SplitMix64(uint64_t* state)
{
    return Mix64(*state += 0x9e3779b97f4a7c15ull);
}

} // namespace hosted::detail

#endif
