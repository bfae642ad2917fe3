// The entry points that the compilers' ThreadSanitizer instrumentation
// calls (GCC's and Clang's -fsanitize=thread, compiled but not linked with
// it, so that no sanitizer runtime comes in): the stand-in's own, in the
// archive qor_hosted_memory, which a program links through
// qor_instrument_memory() (cmake/qor_instrument_memory.cmake) or the
// pkg-config module qor++-memory.
//
// Loads and stores go to the tracking (race_detector.h) with the place of
// the access: each entry's own return address, into the instrumented
// code. Atomic operations are done here (the instrumentation calls these
// in their place), as sequentially consistent ones whatever order they
// ask for, and are switch points on shared memory and orderings
// (happens_before.h: a store or a read-modify-write releases, a load or
// a read-modify-write acquires), never races. Function entries and exits
// and the vtable checks cost a return. In host mode every entry is one
// relaxed load and a return (scheduler.h's flag of one task at a time):
// nothing is tracked while tasks run in parallel.
//
// This file itself is not instrumented, nor is anything of the stand-in.
#include "src/memory/happens_before.h"
#include "src/memory/memory_task.h"
#include "src/memory/race_detector.h"
#include "src/schedule/scheduler.h"

#include <stddef.h>
#include <stdint.h>


namespace {

inline uintptr_t Caller(void* return_address)
{
    return reinterpret_cast<uintptr_t>(return_address);
}

// Whether one task runs at a time, read with the compiler's builtin: the
// entries must call no inline function of the standard library (an
// atomic's load), whose one copy in the program may be the instrumented
// one of the program's units, unoptimised (-O0, --coverage), which calls
// these entries again.
inline bool Tracking()
{
    static_assert(sizeof(hosted::detail::g_one_at_a_time) == sizeof(bool));
    return __atomic_load_n(reinterpret_cast<const bool*>(&hosted::detail::g_one_at_a_time), __ATOMIC_RELAXED);
}

// Set while the calling thread is inside the tracking: an access that the
// tracking itself makes through an instrumented copy of a library
// function is none of the program's.
thread_local bool t_inside = false;

class Inside
{
public:
    Inside() { t_inside = true; }
    ~Inside() { t_inside = false; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

inline void Access(const volatile void* address, unsigned size, bool write, void* return_address)
{
    if (!Tracking() || t_inside) [[likely]]
        return;
    Inside inside;
    hosted::detail::OnAccess(reinterpret_cast<uintptr_t>(address), size, write, Caller(return_address));
}

// An atomic operation on address: a switch point where it is shared, and
// an ordering.
inline void Atomic(const volatile void* address, unsigned size, bool releases, bool acquires, void* return_address)
{
    if (!Tracking() || t_inside) [[likely]]
        return;
    Inside inside;
    hosted::detail::OnAtomic(reinterpret_cast<uintptr_t>(address), size, Caller(return_address));
    if (acquires)
        hosted::detail::Acquired(const_cast<const void*>(address), false);
    if (releases)
        hosted::detail::Released(const_cast<const void*>(address));
}

} // namespace

extern "C" {

void __tsan_init()
{
    hosted::detail::g_instrumented = true;
}

void __tsan_func_entry(void*) {}
void __tsan_func_exit() {}
void __tsan_ignore_thread_begin() {}
void __tsan_ignore_thread_end() {}

#define QOR_ACCESS_ENTRIES(N)                                                                                          \
    void __tsan_read##N(void* a) { Access(a, N, false, __builtin_return_address(0)); }                                 \
    void __tsan_write##N(void* a) { Access(a, N, true, __builtin_return_address(0)); }                                 \
    void __tsan_unaligned_read##N(const void* a) { Access(a, N, false, __builtin_return_address(0)); }                 \
    void __tsan_unaligned_write##N(void* a) { Access(a, N, true, __builtin_return_address(0)); }                       \
    void __tsan_volatile_read##N(void* a) { Access(a, N, false, __builtin_return_address(0)); }                        \
    void __tsan_volatile_write##N(void* a) { Access(a, N, true, __builtin_return_address(0)); }                        \
    void __tsan_read##N##_pc(void* a, void* pc) { Access(a, N, false, pc); }                                           \
    void __tsan_write##N##_pc(void* a, void* pc) { Access(a, N, true, pc); }
QOR_ACCESS_ENTRIES(1)
QOR_ACCESS_ENTRIES(2)
QOR_ACCESS_ENTRIES(4)
QOR_ACCESS_ENTRIES(8)
QOR_ACCESS_ENTRIES(16)
#undef QOR_ACCESS_ENTRIES

// A range: by its first 16 bytes' granules at most (memcpy-like code
// that the compiler did not turn into a call).
void __tsan_read_range(void* a, size_t size)
{
    if (size > 0)
        Access(a, size < 16 ? static_cast<unsigned>(size) : 16u, false, __builtin_return_address(0));
}
void __tsan_write_range(void* a, size_t size)
{
    if (size > 0)
        Access(a, size < 16 ? static_cast<unsigned>(size) : 16u, true, __builtin_return_address(0));
}

void __tsan_vptr_read(void** vptr)
{
    Access(vptr, sizeof *vptr, false, __builtin_return_address(0));
}
void __tsan_vptr_update(void** vptr, void* value)
{
    // The same vtable again (a constructor of a base) changes nothing.
    if (*vptr != value)
        Access(vptr, sizeof *vptr, true, __builtin_return_address(0));
}

void __tsan_atomic_thread_fence(int) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void __tsan_atomic_signal_fence(int) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

#define QOR_ATOMIC_ENTRIES(N, T)                                                                                       \
    T __tsan_atomic##N##_load(const volatile T* a, int)                                                                \
    {                                                                                                                  \
        Atomic(a, sizeof(T), false, true, __builtin_return_address(0));                                                \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                                                   \
    }                                                                                                                  \
    void __tsan_atomic##N##_store(volatile T* a, T v, int)                                                             \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, false, __builtin_return_address(0));                                                \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                                      \
    }                                                                                                                  \
    T __tsan_atomic##N##_exchange(volatile T* a, T v, int)                                                             \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                                            \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_add(volatile T* a, T v, int)                                                            \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_sub(volatile T* a, T v, int)                                                            \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_and(volatile T* a, T v, int)                                                            \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_or(volatile T* a, T v, int)                                                             \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST);                                                              \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_xor(volatile T* a, T v, int)                                                            \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    T __tsan_atomic##N##_fetch_nand(volatile T* a, T v, int)                                                           \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_fetch_nand(a, v, __ATOMIC_SEQ_CST);                                                            \
    }                                                                                                                  \
    int __tsan_atomic##N##_compare_exchange_strong(volatile T* a, T* c, T v, int, int)                                 \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                        \
    }                                                                                                                  \
    int __tsan_atomic##N##_compare_exchange_weak(volatile T* a, T* c, T v, int, int)                                   \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        return __atomic_compare_exchange_n(a, c, v, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                         \
    }                                                                                                                  \
    T __tsan_atomic##N##_compare_exchange_val(volatile T* a, T c, T v, int, int)                                       \
    {                                                                                                                  \
        Atomic(a, sizeof(T), true, true, __builtin_return_address(0));                                                 \
        __atomic_compare_exchange_n(a, &c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                              \
        return c;                                                                                                      \
    }
QOR_ATOMIC_ENTRIES(8, int8_t)
QOR_ATOMIC_ENTRIES(16, int16_t)
QOR_ATOMIC_ENTRIES(32, int32_t)
QOR_ATOMIC_ENTRIES(64, int64_t)
#undef QOR_ATOMIC_ENTRIES

} // extern "C"
