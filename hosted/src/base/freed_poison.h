#ifndef HOSTED_FREED_POISON_H
#define HOSTED_FREED_POISON_H
/* Freed memory made to show when it is read. Before the stand-in frees a
   block that a program held (a port, an IO request, a string of FreeVec),
   it fills the block with kFreedPoison in every pointer-sized word, so a
   read after the free finds no plausible value: a pointer read from it
   points below the lowest address the host maps (Linux's mmap_min_addr,
   64 KiB), and following it ends the program with SIGSEGV; a count or a
   flag read from it is 0xF4E1 or 0.

   Under AddressSanitizer it does nothing: the sanitizer keeps freed
   blocks from reuse and reports the read itself. Only memory that is
   being freed is written, so a sound program behaves the same. */

#include <stddef.h>
#include <stdint.h>

namespace hosted::detail {

inline constexpr uintptr_t kFreedPoison = 0xF4E1;

/* Fills the malloc block at block (from malloc, calloc or aligned_alloc,
   about to be freed) with the poison, all of its usable size. Any thread;
   a null block is left alone. */
void PoisonBlock(void* block);
/* The same for bytes bytes at memory, such as an object of a class whose
   operator delete is given its size. */
void PoisonBytes(void* memory, size_t bytes);

/* Told of each block as it is poisoned, before the poison (under
   AddressSanitizer too, which poisons nothing): memory and its size in
   bytes. The trace registers one (base names nothing above it); NULL,
   the default, for none. Set once at start-up, before the first task;
   called on the freeing thread, and must not free. */
using PoisonObserver = void (*)(const void* memory, size_t bytes);
void SetPoisonObserver(PoisonObserver observer);

} // namespace hosted::detail

#endif
