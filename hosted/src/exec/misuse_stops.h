/*
 * Turns a detected misuse of a platform call into a fatal stop whose words come from a constant
 * table. A caller that finds a broken rule, such as FreeIORequest or CloseLibrary, names the
 * misuse as StopOnMisuse's template argument and passes the values its row's words need.
 * ConversionOf and FormatTakes compare those values' types with the row's printf format during
 * compilation, so a mismatch fails the build instead of misprinting at the stop. StopOnMisuseNow
 * then finds the row by the misuse's number and hands its words to FatalV. That lookup relies on
 * the rows having the enum's order and count, which two static_asserts enforce.
 */
#ifndef HOSTED_MISUSE_STOPS_H
#define HOSTED_MISUSE_STOPS_H
/* Every way the stand-in stops a program for misuse of a platform call,
   in one table: what the stop's line says, why the stand-in stops there,
   and what the platform would do instead. Most of these the platform runs
   on from (or hangs in): a hand-built port works there, Wait(0) sleeps
   for ever, a double free corrupts memory quietly. hosted/README.md lists
   the table, and a test compares the two and checks that the stand-in's
   areas stop a program on misuse only through StopOnMisuse. Stops of the
   stand-in's own interface (RegisterDevice, the schedules' settings) are
   not in it. Constants only, but for StopOnMisuse, which never returns. */

#include <stdint.h>
#include <type_traits>

namespace hosted::detail {

// Each value is also the index of its row in kMisuseTable, so the values run from 0 without gaps.
// A new misuse needs an enumerator here, a row at the same position in the table, and a higher
// kMisuses.
enum class Misuse : uint8_t
{
    // The row's %s takes the kind of object that is absent: passing "port" makes the line end in
    // "no port".
    NoObject,
    // The rows divide FreeSignal's stops by number: 32 is not a signal number, 5 falls in the
    // system's range 0 to 15, and 20 is a stop only if the task has not allocated it.
    NotASignalNumber,
    SystemSignal,
    SignalNotAllocated,
    WaitForNothing,
    // The row takes an int and then a string: the signal number, then the name of the task that
    // the port signals.
    WaitForAPortsBit,
    WaitForAnUnallocatedBit,
    HandBuiltSemaphore,
    // The limit 32767, the largest signed 16-bit value, is written out in the row's words, so a
    // changed limit must be changed there too.
    NestedTooDeeply,
    ReleasedByAnotherTask,
    ReleasedWhileFree,
    SemaphoreFreedWhileOwned,
    HandBuiltPort,
    SoftwareInterruptPort,
    QueuedTwice,
    WaitOnAnotherTasksPort,
    WaitIOOnAnotherTasksPort,
    PortFreedByAnotherTask,
    // The row takes the message's pointer (%p) before the sender task's name (%s).
    PortFreedWithASenderWaiting,
    // The row prints the type with %u, so the argument must be exactly unsigned; an int is refused
    // at compile time.
    UnknownObjectType,
    NotMadeByTheSystem,
    FreedTwice,
    // Takes two strings, the type it was freed as and then the type it is. Both are %s, so the
    // compile-time check cannot notice them swapped.
    FreedAsAnotherType,
    // CloseLibrary stops so when FindKnown does not find the pointer among the bases in
    // kLibraries, before it looks at any hold.
    NotALibrary,
    // Raised when RemoveHold finds no hold of the library by any task. A close by a task other
    // than the opener is not a misuse, since it is booked to another holder.
    LibraryClosedTooOften,
    // DropInterface does not check first that the pointer is a known interface, so one that
    // GetInterface never gave also ends here, as it has no hold.
    InterfaceDroppedTooOften,
    RequestNotOnADevice,
    RequestOpenedTwice,
    RequestNotOpen,
    RequestClosedInProgress,
    RequestStartedInProgress,
    WaitIOWithoutAReplyPort,
    // FreeIORequest tests this first, by the node type NT_MESSAGE, then whether the request is
    // open, then whether its reply is queued. A request that breaks several of these rules is
    // reported under the first.
    RequestFreedInProgress,
    RequestFreedWhileOpen,
    // Recognised by type NT_REPLYMSG together with a non-NULL ln_Succ. The type alone would not
    // do: NewIORequest gives an idle request that type too, but its zeroed block has no links.
    RequestFreedWithItsReplyQueued,
    // The static_assert on kMisuses names this enumerator as the last one. If another is added
    // after it, that assert must name the new one.
    TimerRequestNotOpen,
};
// Sizes kMisuseTable, so a surplus row does not compile.
constexpr int kMisuses = 36;

// Holds only a number and pointers to string literals, so the table is a compile-time constant
// that the static_asserts below can read.
struct MisuseEntry
{
    // Used to check the row's position, not to find the row: lookups go straight to the index.
    Misuse misuse;
    const char* name;  /* the misuse's name, as Misuse spells it: its row in hosted/README.md */
    // Descriptive text only; the stop's line shows the call name that the caller passed to
    // StopOnMisuse.
    const char* calls; /* the calls that stop so */
    /* What the line says after "<call>(<object>) in task "<name>": ", a
       printf format whose conversions are %d, %u, %s and %p only. */
    const char* says;
    // Neither this nor platform reaches the stop's line, as StopOnMisuseNow passes on only says.
    const char* why;      /* why the stand-in stops rather than runs on */
    const char* platform; /* what the platform would do */
};

/* In Misuse's order. */
inline constexpr MisuseEntry kMisuseTable[kMisuses] = {
    {Misuse::NoObject, "NoObject",
     "the calls that need an object (a port, a message, a semaphore, a task, an IO request, memory, a format, a "
     "string, a hook)",
     "no %s", "the call would read or call through address 0", "crashes there too (an access to address 0)"},
    {Misuse::NotASignalNumber, "NotASignalNumber", "FreeSignal", "signal %d is not a signal number",
     "a task has the signals 0 to 31", "runs on, with whatever bit, or none, the shift by that number gives"},
    {Misuse::SystemSignal, "SystemSignal", "FreeSignal", "signal %d belongs to the system and cannot be freed",
     "bits 0 to 15 are allocated in every task for the system",
     "frees it: the system's own use of the bit (DOS's, the break signals) goes wrong later"},
    {Misuse::SignalNotAllocated, "SignalNotAllocated", "FreeSignal",
     "signal %d is not allocated in this task (never allocated, already freed, or another task's)",
     "a task frees only what it allocated, once",
     "runs on: the bit is marked free again, and nothing shows the double free"},
    {Misuse::WaitForNothing, "WaitForNothing", "Wait", "an empty signal mask would wait forever",
     "a wait that can never end is a hang to report, not one to sit in", "sleeps for ever"},
    {Misuse::WaitForAPortsBit, "WaitForAPortsBit", "Wait, and the waits built on it",
     "signal %d is not allocated in this task: it is the signal of this port of task \"%s\", which wakes only that "
     "task",
     "the port's arrivals signal its own task, so they can never end this wait",
     "waits until the bit is signalled to this task, which the port's arrivals never do"},
    {Misuse::WaitForAnUnallocatedBit, "WaitForAnUnallocatedBit", "Wait, and the waits built on it",
     "signal %d is not allocated in this task: another task's signal never wakes this one",
     "a bit the task did not allocate is signalled for some other task's wait",
     "waits until some task signals that bit to it, as a program that agreed on the bit may do"},
    {Misuse::HandBuiltSemaphore, "HandBuiltSemaphore", "ObtainSemaphore, AttemptSemaphore, ReleaseSemaphore",
     "not a semaphore made by AllocSysObject(ASOT_SEMAPHORE), or one already freed",
     "the stand-in keeps its lock and state beside each semaphore it made; a hand-built one has none",
     "runs: a semaphore set up by hand (InitSemaphore) works; a freed one is memory in other use"},
    {Misuse::NestedTooDeeply, "NestedTooDeeply", "ObtainSemaphore, AttemptSemaphore",
     "nested too deeply (32767 obtains without a release)", "ss_NestCount has 16 bits",
     "the count wraps, and a later release gives the semaphore away while it is held"},
    {Misuse::ReleasedByAnotherTask, "ReleasedByAnotherTask", "ReleaseSemaphore",
     "the semaphore is owned by task \"%s\", not by this task", "only the owner releases a semaphore",
     "releases it all the same: the owner's nesting goes wrong, and another task may get the semaphore while the owner "
     "still uses it"},
    {Misuse::ReleasedWhileFree, "ReleasedWhileFree", "ReleaseSemaphore", "the semaphore is not owned by anyone",
     "a release matches an obtain", "its counts go below free, and later obtains may exclude nobody"},
    {Misuse::SemaphoreFreedWhileOwned, "SemaphoreFreedWhileOwned", "FreeSysObject",
     "the semaphore is still owned by task \"%s\"", "its owner, and any task in line for it, still use it",
     "frees it: the owner's release and the waiters use freed memory"},
    {Misuse::HandBuiltPort, "HandBuiltPort", "PutMsg, GetMsg, ReplyMsg, WaitPort, FreeSysObject",
     "not a port made by AllocSysObject(ASOT_PORT), or one already freed",
     "the stand-in keeps its locks and state beside each port it made; a hand-built one has none",
     "runs: a port set up by hand (its list, flags, signal bit and task) works; a freed one is memory in other use"},
    {Misuse::SoftwareInterruptPort, "SoftwareInterruptPort", "PutMsg, ReplyMsg",
     "software-interrupt ports are not simulated", "the stand-in has no interrupts",
     "causes the port's software interrupt at each arrival"},
    {Misuse::QueuedTwice, "QueuedTwice", "PutMsg, ReplyMsg",
     "the message is already queued at a port (sent twice, or replied before it was taken off); the port it was given "
     "to signals task \"%s\"",
     "a message's own node links it into one list at a time",
     "links it a second time: the lists are corrupt, and GetMsg may lose messages or loop"},
    {Misuse::WaitOnAnotherTasksPort, "WaitOnAnotherTasksPort", "WaitPort",
     "the port signals task \"%s\"; only that task can wait on it",
     "the arrivals signal the port's task, never the caller",
     "sleeps on the caller's own bit of that number, which the arrivals never set: it hangs unless that bit comes from "
     "elsewhere"},
    {Misuse::WaitIOOnAnotherTasksPort, "WaitIOOnAnotherTasksPort", "WaitIO, DoIO",
     "the reply port signals task \"%s\"; only that task can wait for it",
     "the reply signals the reply port's task, never the caller",
     "sleeps on the caller's own bit of that number, which the reply never sets: it hangs unless that bit comes from "
     "elsewhere"},
    {Misuse::PortFreedByAnotherTask, "PortFreedByAnotherTask", "FreeSysObject",
     "the port signals task \"%s\"; only that task may free it",
     "the port's bit is its task's, and only a task frees its own bits",
     "frees the bit of that number in the caller's signals, not in the port's task"},
    {Misuse::PortFreedWithASenderWaiting, "PortFreedWithASenderWaiting", "FreeSysObject",
     "the port still holds message %p, whose sender, task \"%s\", waits for its reply",
     "the reply the sender waits for can never come", "frees the port; the sender waits for its reply for ever"},
    {Misuse::UnknownObjectType, "UnknownObjectType", "FreeSysObject",
     "type %u is not a type of system object the stand-in makes",
     "the stand-in makes ports, semaphores, IO requests and messages alone",
     "frees an object of that type (the platform makes more types than the stand-in)"},
    {Misuse::NotMadeByTheSystem, "NotMadeByTheSystem", "FreeSysObject, FreeVec", "not a %s made by the system",
     "the system frees only what it made",
     "gives its allocator memory that it never handed out: its lists are corrupt"},
    {Misuse::FreedTwice, "FreedTwice", "FreeSysObject, FreeVec", "%s freed twice", "an object is freed once",
     "frees it again: the allocator's lists are corrupt"},
    {Misuse::FreedAsAnotherType, "FreedAsAnotherType", "FreeSysObject", "freed as a %s, but it is a %s",
     "each type of object has its own clean-up", "frees it with the other type's clean-up"},
    {Misuse::NotALibrary, "NotALibrary", "CloseLibrary", "not a library that OpenLibrary gave",
     "only what OpenLibrary gave is closed", "calls the close entry through whatever the pointer points at"},
    {Misuse::LibraryClosedTooOften, "LibraryClosedTooOften", "CloseLibrary",
     "%s is closed more often than it was opened", "each close matches an open",
     "its open count goes wrong, and the library may be expunged while in use"},
    {Misuse::InterfaceDroppedTooOften, "InterfaceDroppedTooOften", "DropInterface",
     "the interface is dropped more often than it was got (or never got)", "each drop matches a GetInterface",
     "its reference count goes wrong"},
    {Misuse::RequestNotOnADevice, "RequestNotOnADevice", "SendIO, DoIO, AbortIO",
     "the IO request is not open on a device (io_Device is not a device's base)",
     "the device to start or abort it is found through io_Device",
     "calls the device's entry through whatever io_Device holds, and crashes"},
    {Misuse::RequestOpenedTwice, "RequestOpenedTwice", "OpenDevice", "the IO request is already open on a device",
     "one request is open on one device at a time", "opens it over the first open, which is never closed"},
    {Misuse::RequestNotOpen, "RequestNotOpen", "CloseDevice", "the IO request is not open (closed twice?)",
     "a close matches an open", "closes it again: the device's open count goes wrong"},
    {Misuse::RequestClosedInProgress, "RequestClosedInProgress", "CloseDevice",
     "the IO request is still in progress (AbortIO and WaitIO it first)", "the device still works on it",
     "closes it; the device later completes a request of a closed unit"},
    {Misuse::RequestStartedInProgress, "RequestStartedInProgress", "SendIO, DoIO",
     "the IO request is already in progress", "a request is at its device once at a time",
     "the device queues it a second time: its lists are corrupt"},
    {Misuse::WaitIOWithoutAReplyPort, "WaitIOWithoutAReplyPort", "WaitIO, DoIO",
     "the IO request is in progress and has no reply port to wait on",
     "its completion can reach the caller only through its reply port", "waits on a port at address 0, and crashes"},
    {Misuse::RequestFreedInProgress, "RequestFreedInProgress", "FreeSysObject",
     "the IO request is still in progress (WaitIO it first)", "the device still writes it",
     "frees memory that the device still writes"},
    {Misuse::RequestFreedWhileOpen, "RequestFreedWhileOpen", "FreeSysObject",
     "the IO request is still open on its device (CloseDevice it first)", "the device still counts it",
     "frees it, and the device's open count never goes down"},
    {Misuse::RequestFreedWithItsReplyQueued, "RequestFreedWithItsReplyQueued", "FreeSysObject",
     "the IO request's reply is still queued at its reply port (WaitIO or GetMsg it first)",
     "the port's list still links it",
     "frees memory that the port's list still links: the next GetMsg, or the port's free, reads it"},
    {Misuse::TimerRequestNotOpen, "TimerRequestNotOpen", "SendIO, DoIO", "timer.device: the request is not open",
     "timer.device knows a request by the unit its open gave",
     "reads the unit of a request that has none, and crashes"},
};

constexpr bool MisuseTableInOrder()
{
    // A forgotten row is caught too: with 35 rows given, the last element is zero-filled, so its
    // misuse reads as 0 where k is 35.
    for (int k = 0; k < kMisuses; ++k)
        if (static_cast<int>(kMisuseTable[k].misuse) != k)
            return false;
    return true;
}
// Without this order a stop would print another misuse's words, and StopOnMisuse would check its
// arguments against the wrong format.
static_assert(MisuseTableInOrder(), "kMisuseTable must list the misuses in Misuse's order");
// The last value is 35, and 35 + 1 is 36. An enumerator inserted before it makes the sum 37, which
// fails until kMisuses is raised.
static_assert(static_cast<int>(Misuse::TimerRequestNotOpen) + 1 == kMisuses, "kMisuses must count every Misuse");

/* The conversion that prints an argument of type T in a line. */
template <typename T>
constexpr char ConversionOf()
{
    // The match is exact, so a short, a long or an enum gives '?', which no row uses; the caller
    // must cast it to int or unsigned. Strings are tested before other pointers because a char
    // pointer is both, and it must give 's'.
    if constexpr (std::is_same_v<T, int>)
        return 'd';
    else if constexpr (std::is_same_v<T, unsigned>)
        return 'u';
    else if constexpr (std::is_convertible_v<T, const char*>)
        return 's';
    else if constexpr (std::is_pointer_v<T>)
        return 'p';
    else
        return '?';
}

/* Whether format's conversions are, in order, those of conversions. */
constexpr bool FormatTakes(const char* format, const char* conversions)
{
    // With the conversions "ds", a format holding %d and then %s passes: each one found uses up
    // one letter, and none is left at the end. With "sd" the first comparison already fails.
    for (; *format; ++format)
    {
        if (*format != '%')
            continue;
        // Only the one character after the percent sign is compared, so widths and length
        // modifiers do not pass: %5d compares '5' with 'd'.
        ++format;
        // A doubled percent sign prints one and takes no argument, so no letter is used up.
        if (*format == '%')
            continue;
        // Also catches too few arguments: the letters have then run out, and their terminating
        // zero differs from the format's letter.
        if (*format != *conversions)
            return false;
        ++conversions;
    }
    // Letters left over mean more arguments than the format prints.
    return *conversions == '\0';
}

/* Stops the program as Fatal does (base/fatal.h): "<call>(<object>) in
   task "<name>": " and the entry's words filled in with the arguments. */
[[noreturn]] void StopOnMisuseNow(Misuse misuse, const char* call, const void* object, ...);

/* Stops the program for misuse of call on object, with the line of
   kMisuseTable's row M; the arguments' types must fit its conversions
   (checked at compile time). Callable from any thread. */
template <Misuse M, typename... Args>
[[noreturn]] void StopOnMisuse(const char* call, const void* object, Args... args)
{
    // An int and a string give "ds"; with no arguments only the terminating zero remains, which
    // fits a row without conversions.
    static constexpr char conversions[] = {ConversionOf<std::decay_t<Args>>()..., '\0'};
    // The row can be read here only because M is a template parameter; a misuse known only at run
    // time could not be checked this way.
    static_assert(FormatTakes(kMisuseTable[static_cast<int>(M)].says, conversions),
                  "the arguments do not fit the conversions of the row's words");
    // StopOnMisuseNow reads its variable arguments as the format says and checks nothing itself,
    // so callers go through this template. The accepted types pass through the ellipsis unchanged
    // by promotion.
    StopOnMisuseNow(M, call, object, args...);
}

} // namespace hosted::detail

#endif
