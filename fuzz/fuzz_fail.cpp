/*
 * Prints the target and the broken property to stderr, flushed first because abort need not flush
 * streams.
 */
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Fail(const char* target, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
