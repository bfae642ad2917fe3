// Fault injection: each kind fails exactly the call it names, after the
// given number of successful ones, once; and with the child program probe,
// a malformed QOR_HOSTED_FAULTS setting. (The accepted settings are tested
// in startup_test.cpp.)
#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>
#include <hosted/faults.h>

#include "run_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Entry of the process that StartProcess makes. It returns at once, so the process ends by itself
// and the test has nothing to stop.
void Nothing() {}

// One call of each kind; true when it succeeded. Everything made is given
// back at once.
struct Kind
{
    // Source line of the row in Kinds, taken from __LINE__. The messages print it so that a
    // failing pair can be found in the table.
    int line;
    hosted::Fault fault;
    std::function<bool()> call;
};

bool MakePort()
{
    void* p = IExec->AllocSysObject(ASOT_PORT, nullptr);
    // Runs for a null p too, when the fault has fired. Afterwards p is only compared with null,
    // not followed.
    IExec->FreeSysObject(ASOT_PORT, p);
    return p != nullptr;
}
bool MakeSemaphore()
{
    void* s = IExec->AllocSysObject(ASOT_SEMAPHORE, nullptr);
    IExec->FreeSysObject(ASOT_SEMAPHORE, s);
    return s != nullptr;
}
bool MakeRequest()
{
    void* io = IExec->AllocSysObject(ASOT_IOREQUEST, nullptr);
    IExec->FreeSysObject(ASOT_IOREQUEST, io);
    return io != nullptr;
}
bool TakeSignal()
{
    // As an argument, -1 asks for whichever bit is free; as a result, it means that none was
    // given.
    const int8 bit = IExec->AllocSignal(-1);
    IExec->FreeSignal(bit);
    return bit != -1;
}
bool OpenUtility()
{
    Library* lib = IExec->OpenLibrary("utility.library", 50);
    IExec->CloseLibrary(lib);
    return lib != nullptr;
}
bool GetUtilityInterface()
{
    // On the base of the global interface: no OpenLibrary call to count.
    Interface* iface = IExec->GetInterface(IUtility->Data.LibBase, "main", 1, nullptr);
    IExec->DropInterface(iface);
    return iface != nullptr;
}
bool StartProcess()
{
    // Only the pointer's being null or not is used: the process may already have ended by the time
    // the call returns, so it must not be followed.
    return IDOS->CreateNewProcTags(NP_Name, "fault probe", NP_Entry, Nothing, TAG_DONE) != nullptr;
}
bool Format()
{
    STRPTR s = IUtility->ASPrintf("%d", 1);
    IExec->FreeVec(s);
    return s != nullptr;
}

// OpenDevice and DeviceBase are exercised with a device in io_test.cpp.
const std::vector<Kind>& Kinds()
{
    // Built at the first call and kept, so the returned reference stays valid for the nested loops
    // over it.
    static const std::vector<Kind> kinds = {
        {__LINE__, hosted::Fault::PortAlloc, MakePort},
        {__LINE__, hosted::Fault::SemaphoreAlloc, MakeSemaphore},
        {__LINE__, hosted::Fault::IORequestAlloc, MakeRequest},
        {__LINE__, hosted::Fault::SignalAlloc, TakeSignal},
        {__LINE__, hosted::Fault::OpenLibrary, OpenUtility},
        {__LINE__, hosted::Fault::GetInterface, GetUtilityInterface},
        {__LINE__, hosted::Fault::CreateProcess, StartProcess},
        {__LINE__, hosted::Fault::Format, Format},
    };
    return kinds;
}

class Faults : public ::testing::Test
{
protected:
    // Runs after a failed test as well, so a fault still armed there cannot hit a call of the next
    // test.
    void TearDown() override { hosted::ClearFaults(); }
};

TEST_F(Faults, EachKindFailsOnlyItsOwnCallAfterTheSkippedOnesAndOnlyOnce)
{
    for (const Kind& armed : Kinds())
    {
        // Skips two calls and fails the third. The other kinds run first: if one of their calls
        // counted as this kind, the failure would come before the third call below.
        hosted::FailNext(armed.fault, 2);
        // Every other kind's call is untouched meanwhile.
        for (const Kind& other : Kinds())
        {
            if (other.fault != armed.fault)
            {
                EXPECT_TRUE(other.call()) << "row of line " << other.line << " hit by the fault of line " << armed.line;
            }
        }
        EXPECT_TRUE(armed.call()) << "row of line " << armed.line << ": 1st call";
        EXPECT_TRUE(armed.call()) << "row of line " << armed.line << ": 2nd call";
        EXPECT_FALSE(armed.call()) << "row of line " << armed.line << ": 3rd call should fail";
        // The fault is spent by now, so the next round starts with nothing armed.
        EXPECT_TRUE(armed.call()) << "row of line " << armed.line << ": a fault fails once";
    }
}

TEST_F(Faults, ArmingAgainReplacesAndClearDisarms)
{
    hosted::FailNext(hosted::Fault::PortAlloc, 5);
    // The count of 5 is dropped rather than added to: the very next port fails and the one after
    // it is made.
    hosted::FailNext(hosted::Fault::PortAlloc, 0);
    EXPECT_FALSE(MakePort());
    EXPECT_TRUE(MakePort());
    hosted::FailNext(hosted::Fault::PortAlloc);
    hosted::FailNext(hosted::Fault::Format);
    // One call disarms both kinds, each of which would have failed its next call.
    hosted::ClearFaults();
    EXPECT_TRUE(MakePort());
    EXPECT_TRUE(Format());
}

TEST_F(Faults, OpenLibraryFaultsCountEveryLibrary)
{
    // Calls are counted in program order, whatever the library.
    hosted::FailNext(hosted::Fault::OpenLibrary, 1);
    // Uses up the one skipped call, so the fault falls on the other library's first opening.
    Library* utility = IExec->OpenLibrary("utility.library", 50);
    Library* intuition = IExec->OpenLibrary("intuition.library", 50);
    EXPECT_NE(utility, nullptr);
    EXPECT_EQ(intuition, nullptr);
    IExec->CloseLibrary(utility);
}

TEST_F(Faults, AFaultedPortAllocationTakesNoSignal)
{
    Task* me = IExec->FindTask(nullptr);
    // The mask of the task's allocated signal bits. A port takes a bit of its own, so a bit kept
    // by the failed allocation would show as a difference.
    const uint32 before = me->tc_SigAlloc;
    hosted::FailNext(hosted::Fault::PortAlloc);
    EXPECT_EQ(IExec->AllocSysObject(ASOT_PORT, nullptr), nullptr);
    EXPECT_EQ(me->tc_SigAlloc, before);
    // and a port's own signal is not a counted AllocSignal call
    hosted::FailNext(hosted::Fault::SignalAlloc);
    EXPECT_TRUE(MakePort());
    // Failing here proves that the fault was still armed after MakePort. The order matters: called
    // first, TakeSignal would spend the fault and the port would prove nothing.
    EXPECT_FALSE(TakeSignal());
}

// Needs no fixture: the setting goes to a child program, and no fault is armed in this one.
TEST(FaultsSetting, AMalformedOneEndsTheProgramWithOneLineThatSaysWhatIsWrongAndWhatIsAccepted)
{
    struct Row
    {
        int line;
        const char* setting;
        // A part of the expected message, looked up with find, so it may stop early, as most "has
        // no count" rows do before the range.
        const char* wrong;
    };
    // Commas separate the items, so "PortAlloc;Format" is one unknown name, and one bad item
    // spoils a list whose others are good. 4294967296 is one more than the largest 32-bit count.
    const Row rows[] = {
        {__LINE__, "Nonsense", "unknown fault kind \"Nonsense\""},
        {__LINE__, "Port Alloc", "unknown fault kind \"Port Alloc\""},
        {__LINE__, "PortAlloc;Format", "unknown fault kind \"PortAlloc;Format\""},
        {__LINE__, "PortAlloc,Format:2,Bogus:1", "unknown fault kind \"Bogus\""},
        {__LINE__, ":3", "\":3\" names no fault kind"},
        {__LINE__, "PortAlloc:", "\"PortAlloc:\" has no count"},
        {__LINE__, "PortAlloc:x", "\"PortAlloc:x\" has no count"},
        {__LINE__, "PortAlloc:1x", "\"PortAlloc:1x\" has no count"},
        {__LINE__, "PortAlloc:-1", "\"PortAlloc:-1\" has no count"},
        {__LINE__, "PortAlloc:+1", "\"PortAlloc:+1\" has no count"},
        {__LINE__, "PortAlloc:1 2", "\"PortAlloc:1 2\" has no count"},
        {__LINE__, "PortAlloc:1:2", "\"PortAlloc:1:2\" has no count"},
        {__LINE__, "PortAlloc:4294967296", "\"PortAlloc:4294967296\" has no count from 0 to 4294967295"},
        {__LINE__, "PortAlloc:99999999999999999999999", "\"PortAlloc:99999999999999999999999\" has no count"},
        {__LINE__, "Port\nAlloc", "unknown fault kind \"Port\\x0aAlloc\""},
    };
    // The accepted names joined by ", ", with no separator before the first. Taken from
    // cFaultNames, the expected text follows the list when a kind is added.
    std::string kinds;
    for (const char* name : hosted::cFaultNames)
        kinds += std::string(kinds.empty() ? "" : ", ") + name;
    for (const Row& row : rows)
    {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        const child::Outcome run = child::RunProbe("faults", std::string("'QOR_HOSTED_FAULTS=") + row.setting + "'");
        EXPECT_EQ(run.status, 2);
        // The probe's faults mode prints a line for each call it tries, so output here would mean
        // that main had run.
        EXPECT_EQ(run.out, "") << "the program ends before main";
        // Also checks the row with a line break in its setting, which must be shown as \x0a to
        // keep the message on one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Searching backwards from position 0 can match only at the very start, so 0 means that
        // the text begins with this prefix.
        EXPECT_EQ(run.err.rfind("hosted: QOR_HOSTED_FAULTS=\"", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(row.wrong), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("accepted: KIND or KIND:N"), std::string::npos) << run.err;
        // The line break after the names makes the list end there, so a further name after the
        // last one fails the test.
        EXPECT_NE(run.err.find("KIND one of " + kinds + "\n"), std::string::npos) << run.err;
    }
}

} // namespace
