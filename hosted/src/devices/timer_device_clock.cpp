/* timer.device's clocks, the E-clock, and its "main" interface: the
   system time, its arithmetic and ReadEClock. */

#include "src/devices/timer_device_clock.h"
#include "src/base/host_mutex.h"
#include "src/base/fatal.h"

#include <interfaces/timer.h>

#include <pthread.h>
#include <errno.h>
#include <time.h>

namespace hosted::detail {

namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kUsPerSec = 1000000;
/* 1 January 1978 in Unix time. */
constexpr int64_t kEpoch1978 = 252460800;

int64_t ReadClock(clockid_t clock)
{
    timespec ts;
    if (clock_gettime(clock, &ts) != 0)
        FatalHost("clock_gettime", errno);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

int64_t ComputeOffset()
{
    const int64_t mono = ReadClock(CLOCK_MONOTONIC);
    const int64_t wall = ReadClock(CLOCK_REALTIME);
    const int64_t offset = wall - kEpoch1978 * kNsPerSec - mono;
    // Less than a microsecond earlier, so that the program's start falls on
    // a whole microsecond of system time: then a deadline made from
    // GetSysTime lies a whole number of microseconds after the start, and
    // under virtual time every run reaches the same times to the ns.
    const int64_t start_sys = ProgramStartNs() + offset;
    return offset - (start_sys % 1000 + 1000) % 1000;
}

/* Anchors the system time when the program starts. */
[[maybe_unused]] const int64_t anchored_at_start = SystemOffsetNs();

int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* The last system time UniqueSystemTime gave, in microseconds, under
   g_last_lock: a lock, not a 64-bit atomic, which is a library call
   (libatomic) on 32-bit PowerPC that pkg-config users would have to link. */
pthread_mutex_t g_last_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t g_last_given_us = INT64_MIN;

/* (sec, usec) with usec brought into 0..999999. The seconds wrap like the
   platform's unsigned seconds rather than overflow. */
timeval Normalized(int64_t sec, int64_t usec)
{
    const int64_t carry = FloorDiv(usec, kUsPerSec);
    timeval t;
    t.tv_sec = static_cast<decltype(t.tv_sec)>(static_cast<uint64_t>(sec) + static_cast<uint64_t>(carry));
    t.tv_usec = static_cast<decltype(t.tv_usec)>(usec - carry * kUsPerSec);
    return t;
}

} // namespace

int64_t SystemOffsetNs()
{
    static const int64_t offset = ComputeOffset();
    return offset;
}

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return a < 0 ? INT64_MIN : kNeverNs;
    return sum;
}

int64_t TimevalToNs(const timeval& t)
{
    int64_t sec_ns, usec_ns;
    if (__builtin_mul_overflow(static_cast<int64_t>(t.tv_sec), kNsPerSec, &sec_ns))
        return t.tv_sec < 0 ? INT64_MIN : kNeverNs;
    if (__builtin_mul_overflow(static_cast<int64_t>(t.tv_usec), int64_t{1000}, &usec_ns))
        return t.tv_usec < 0 ? INT64_MIN : kNeverNs;
    return SaturatingAdd(sec_ns, usec_ns);
}

timeval SystemTimeAt(int64_t mono_ns)
{
    const int64_t sys_ns = SaturatingAdd(mono_ns, SystemOffsetNs());
    const int64_t sec = FloorDiv(sys_ns, kNsPerSec);
    return Normalized(sec, (sys_ns - sec * kNsPerSec) / 1000);
}

timeval UniqueSystemTime()
{
    const int64_t now_us = FloorDiv(SaturatingAdd(ProgramNowNs(), SystemOffsetNs()), 1000);
    int64_t given;
    {
        MutexHeld held(g_last_lock);
        given = now_us > g_last_given_us ? now_us : g_last_given_us + 1;
        g_last_given_us = given;
    }
    const int64_t sec = FloorDiv(given, kUsPerSec);
    return Normalized(sec, given - sec * kUsPerSec);
}

uint64_t EClockTicksAt(int64_t ns)
{
    return ns <= 0 ? 0 : static_cast<uint64_t>(ns / kNsPerEClockTick);
}

int64_t EClockTicksToNs(uint64_t ticks)
{
    if (ticks > static_cast<uint64_t>(kNeverNs / kNsPerEClockTick))
        return kNeverNs;
    return static_cast<int64_t>(ticks) * kNsPerEClockTick;
}

int64_t SeenProgramNowNs()
{
    const int64_t now = ProgramNowNs();
    int64_t last_us;
    {
        MutexHeld held(g_last_lock);
        last_us = g_last_given_us;
    }
    if (last_us == INT64_MIN)
        return now;
    int64_t last_ns;
    if (__builtin_mul_overflow(last_us, int64_t{1000}, &last_ns))
        return now;
    const int64_t seen = SaturatingAdd(last_ns, -SystemOffsetNs());
    return seen > now ? seen : now;
}

} // namespace hosted::detail

using namespace hosted::detail;

void TimerIFace::GetSysTime(struct timeval* dest)
{
    *dest = UniqueSystemTime();
}

void TimerIFace::AddTime(struct timeval* dest, const struct timeval* src)
{
    *dest = Normalized(static_cast<int64_t>(dest->tv_sec) + src->tv_sec,
                       static_cast<int64_t>(dest->tv_usec) + src->tv_usec);
}

void TimerIFace::SubTime(struct timeval* dest, const struct timeval* src)
{
    *dest = Normalized(static_cast<int64_t>(dest->tv_sec) - src->tv_sec,
                       static_cast<int64_t>(dest->tv_usec) - src->tv_usec);
}

int32 TimerIFace::CmpTime(const struct timeval* a, const struct timeval* b)
{
    const timeval x = Normalized(a->tv_sec, a->tv_usec);
    const timeval y = Normalized(b->tv_sec, b->tv_usec);
    if (x.tv_sec != y.tv_sec)
        return x.tv_sec > y.tv_sec ? -1 : 1;
    if (x.tv_usec != y.tv_usec)
        return x.tv_usec > y.tv_usec ? -1 : 1;
    return 0;
}

uint32 TimerIFace::ReadEClock(struct EClockVal* dest)
{
    const uint64_t ticks = EClockTicksAt(ProgramNowNs());
    dest->ev_hi = static_cast<uint32>(ticks >> 32);
    dest->ev_lo = static_cast<uint32>(ticks);
    return kEClockHz;
}
