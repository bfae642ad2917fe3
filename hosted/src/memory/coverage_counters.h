#ifndef HOSTED_COVERAGE_COUNTERS_H
#define HOSTED_COVERAGE_COUNTERS_H
/* The counters of a coverage build (GCC's and Clang's --coverage, Clang's
   -fprofile-instr-generate), which the compiler's code adds to at every
   arc of instrumented code, in every task, without any order: neither
   the program's shared memory nor its races. The tracking (race_detector.h)
   asks once per granule it meets and leaves the counters alone.

   Found from the loaded objects' symbol tables (their files' .symtab:
   GCC's counters are local symbols, "__gcov0.<function>"; Clang's
   "__llvm_gcov_ctr..." and "__profc_..."), read at the first question in
   a program that has a coverage runtime linked, and kept for the
   process's life; in any other program every answer is no, at the cost
   of a test. Called by the task that holds the CPU, inside the tracking. */

#include <stdint.h>

namespace hosted::detail {

/* Whether [granule, granule + 8) overlaps a coverage counter. */
bool IsCoverageCounter(uintptr_t granule);

} // namespace hosted::detail

#endif
