#ifndef HOSTED_SWITCH_POINTS_H
#define HOSTED_SWITCH_POINTS_H
/* The switch points of the one-CPU schedules (scheduler.h), and the one
   table of their names: each of the stand-in's calls that can block,
   signal, or make or end a task passes its own to SwitchPoint, and the
   documentation's list of them is checked against this table by a test.
   Constants only. */

#include <stdint.h>

namespace hosted::detail {

enum class SwitchAt : uint8_t
{
    Wait,
    Signal,
    SetSignal,
    PutMsg,
    GetMsg,
    ReplyMsg,
    ObtainSemaphore,
    ReleaseSemaphore,
    AttemptSemaphore,
    SendIO,
    DoIO,
    CheckIO,
    AbortIO,
    WaitIO,
    CreateNewProcTags,
    ProcessEnd,
    WaitPort,
    DebugPrintF,
    EasyRequest,
    Access,
};
constexpr int kSwitchPoints = 20;

/* Where in its call a switch point is. */
enum class SwitchPlace : uint8_t
{
    End,       /* once the call has done its work */
    Start,     /* before the call does anything */
    ProcessEnd, /* a task's end, ScheduleLeave's: no call of its own */
    Access      /* before an instrumented load or store of memory that
                   more than one task touches (src/memory/): no call, and
                   the step that follows touches that memory */
};

struct SwitchPointEntry
{
    SwitchAt at;
    /* The call as the platform spells it (what a program calls:
       CreateNewProcTags and EasyRequest, not the members they reach); for
       a process's end, words. */
    const char* name;
    SwitchPlace place;
    /* Every switch point the call makes, in words, for the documentation
       (its list is checked against these): those of a call that blocks
       and wakes too. A task that blocks gives the CPU away without a
       switch point; it makes the next one once it runs again. */
    const char* makes;
};

inline constexpr const char kAtItsEnd[] = "one, at its end";

/* In SwitchAt's order. */
inline constexpr SwitchPointEntry kSwitchPointTable[kSwitchPoints] = {
    {SwitchAt::Wait, "Wait", SwitchPlace::End,
     "one, at its end, once the signals are taken; a Wait that blocks makes it when woken"},
    {SwitchAt::Signal, "Signal", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::SetSignal, "SetSignal", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::PutMsg, "PutMsg", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::GetMsg, "GetMsg", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::ReplyMsg, "ReplyMsg", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::ObtainSemaphore, "ObtainSemaphore", SwitchPlace::End,
     "one, at its end, once it owns the semaphore; one that finds it owned blocks, and makes it when "
     "woken as the owner"},
    {SwitchAt::ReleaseSemaphore, "ReleaseSemaphore", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::AttemptSemaphore, "AttemptSemaphore", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::SendIO, "SendIO", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::DoIO, "DoIO", SwitchPlace::End,
     "its SendIO's; while the request is in progress, that of each Wait for its reply; then one at its end"},
    {SwitchAt::CheckIO, "CheckIO", SwitchPlace::End, "one, before it looks at the request"},
    {SwitchAt::AbortIO, "AbortIO", SwitchPlace::End, kAtItsEnd},
    {SwitchAt::WaitIO, "WaitIO", SwitchPlace::End,
     "while the request is in progress, that of each Wait for its reply; then one at its end"},
    {SwitchAt::CreateNewProcTags, "CreateNewProcTags", SwitchPlace::End,
     "one, at its end, the new process ready"},
    {SwitchAt::ProcessEnd, "a process's end", SwitchPlace::ProcessEnd, "one, as the process ends"},
    {SwitchAt::WaitPort, "WaitPort", SwitchPlace::Start,
     "one at its start; when no message is there, that of each Wait for one (a second when one Wait does)"},
    {SwitchAt::DebugPrintF, "DebugPrintF", SwitchPlace::Start, "one, at its start"},
    {SwitchAt::EasyRequest, "EasyRequest", SwitchPlace::Start, "one, at its start"},
    {SwitchAt::Access, "an access to shared memory", SwitchPlace::Access,
     "one before each instrumented load or store of memory that more than one task touches"},
};

constexpr bool SwitchTableInOrder()
{
    for (int k = 0; k < kSwitchPoints; ++k)
        if (static_cast<int>(kSwitchPointTable[k].at) != k)
            return false;
    return true;
}
static_assert(SwitchTableInOrder(), "kSwitchPointTable must list the switch points in SwitchAt's order");
static_assert(static_cast<int>(SwitchAt::Access) + 1 == kSwitchPoints, "kSwitchPoints must count every SwitchAt");

constexpr const SwitchPointEntry& EntryOf(SwitchAt at)
{
    return kSwitchPointTable[static_cast<int>(at)];
}

} // namespace hosted::detail

#endif
