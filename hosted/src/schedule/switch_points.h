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
};

/* In SwitchAt's order. */
inline constexpr SwitchPointEntry kSwitchPointTable[kSwitchPoints] = {
    {SwitchAt::Wait, "Wait", SwitchPlace::End},
    {SwitchAt::Signal, "Signal", SwitchPlace::End},
    {SwitchAt::SetSignal, "SetSignal", SwitchPlace::End},
    {SwitchAt::PutMsg, "PutMsg", SwitchPlace::End},
    {SwitchAt::GetMsg, "GetMsg", SwitchPlace::End},
    {SwitchAt::ReplyMsg, "ReplyMsg", SwitchPlace::End},
    {SwitchAt::ObtainSemaphore, "ObtainSemaphore", SwitchPlace::End},
    {SwitchAt::ReleaseSemaphore, "ReleaseSemaphore", SwitchPlace::End},
    {SwitchAt::AttemptSemaphore, "AttemptSemaphore", SwitchPlace::End},
    {SwitchAt::SendIO, "SendIO", SwitchPlace::End},
    {SwitchAt::DoIO, "DoIO", SwitchPlace::End},
    {SwitchAt::CheckIO, "CheckIO", SwitchPlace::End},
    {SwitchAt::AbortIO, "AbortIO", SwitchPlace::End},
    {SwitchAt::WaitIO, "WaitIO", SwitchPlace::End},
    {SwitchAt::CreateNewProcTags, "CreateNewProcTags", SwitchPlace::End},
    {SwitchAt::ProcessEnd, "a process's end", SwitchPlace::ProcessEnd},
    {SwitchAt::WaitPort, "WaitPort", SwitchPlace::Start},
    {SwitchAt::DebugPrintF, "DebugPrintF", SwitchPlace::Start},
    {SwitchAt::EasyRequest, "EasyRequest", SwitchPlace::Start},
    {SwitchAt::Access, "an access to shared memory", SwitchPlace::Access},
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
