// Libraries and interfaces: OpenLibrary, CloseLibrary, GetInterface,
// DropInterface, and the globals of start-up.
#include <proto/exec.h>
#include <proto/dos.h>
#include <proto/utility.h>
#include <proto/intuition.h>
#include <hosted/accounting.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Libraries, OpenLibraryByNameAndVersion)
{
    struct Row
    {
        int line;
        const char* name;
        uint32 version;
        bool opens;
    };
    const Row rows[] = {
        {__LINE__, "utility.library", 50, true},
        {__LINE__, "intuition.library", 50, true},
        {__LINE__, "utility.library", 0, true},
        {__LINE__, "intuition.library", 54, true},
        {__LINE__, "utility.library", 55, false}, // newer than the system's
        {__LINE__, "intuition.library", 1000, false},
        {__LINE__, "nonexistent.library", 0, false},
        {__LINE__, "utility", 0, false},
        {__LINE__, "", 0, false},
        {__LINE__, nullptr, 0, false},
    };
    for (const Row& row : rows)
    {
        Library* lib = IExec->OpenLibrary(row.name, row.version);
        EXPECT_EQ(lib != nullptr, row.opens) << "row of line " << row.line;
        if (lib)
        {
            EXPECT_STREQ(lib->lib_Node.ln_Name, row.name);
            EXPECT_EQ(lib->lib_Node.ln_Type, NT_LIBRARY);
            // The requested version is a minimum: versions 0 and 50 both open utility.library,
            // while 55 is refused.
            EXPECT_GE(lib->lib_Version, row.version);
        }
        // Called for the refused rows as well, so closing a null library must do nothing.
        IExec->CloseLibrary(lib);
    }
}

TEST(Libraries, OpensAreCountedPerLibraryAndTask)
{
    Task* me = IExec->FindTask(nullptr);
    Library* a = IExec->OpenLibrary("utility.library", 50);
    Library* b = IExec->OpenLibrary("utility.library", 50);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The start-up globals may hold the library open too, so the total is read here, checked only
    // to be at least 2, and then compared with itself after a close.
    const uint16 count = a->lib_OpenCnt;
    EXPECT_GE(count, 2);
    // The count for this task is exact, since it covers only what the task itself opened and has
    // not closed.
    EXPECT_EQ(hosted::HeldBy(me).library_opens, 2u);
    IExec->CloseLibrary(b);
    EXPECT_EQ(a->lib_OpenCnt, count - 1);
    EXPECT_EQ(hosted::HeldBy(me).library_opens, 1u);
    IExec->CloseLibrary(a);
    EXPECT_EQ(hosted::HeldBy(me).library_opens, 0u);
}

TEST(Libraries, MainInterfaceVersionOne)
{
    Library* lib = IExec->OpenLibrary("utility.library", 50);
    // An assertion, because the rows below use lib without looking at it again.
    ASSERT_NE(lib, nullptr);
    struct Row
    {
        int line;
        const char* name;
        uint32 version;
        bool got;
    };
    const Row rows[] = {
        {__LINE__, "main", 1, true},
        {__LINE__, "main", 0, true},
        {__LINE__, "main", 2, false},
        {__LINE__, "private", 1, false},
    };
    for (const Row& row : rows)
    {
        // The version is a minimum here too: 0 and 1 get the interface, 2 does not. An unknown
        // name fails even with version 1.
        Interface* iface = IExec->GetInterface(lib, row.name, row.version, nullptr);
        EXPECT_EQ(iface != nullptr, row.got) << "row of line " << row.line;
        if (iface)
        {
            EXPECT_EQ(iface->Data.LibBase, lib);
            // GetInterface hands out the same object that the global IUtility points to, not a new
            // one for each caller; the cast only makes the pointer types comparable.
            EXPECT_EQ(reinterpret_cast<UtilityIFace*>(iface), IUtility) << "one main interface per library";
        }
        // Also reached with null, for the rows that got no interface.
        IExec->DropInterface(iface);
    }
    EXPECT_EQ(IExec->GetInterface(nullptr, "main", 1, nullptr), nullptr);
    IExec->CloseLibrary(lib);
}

TEST(Libraries, IntuitionHasAnInterfaceToo)
{
    Task* me = IExec->FindTask(nullptr);
    Library* lib = IExec->OpenLibrary("intuition.library", 50);
    ASSERT_NE(lib, nullptr);
    auto* iface = reinterpret_cast<IntuitionIFace*>(IExec->GetInterface(lib, "main", 1, nullptr));
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->Data.LibBase, lib);
    // Interfaces are counted apart from library opens, so an interface has to be dropped and its
    // library closed, each by its own call.
    EXPECT_EQ(hosted::HeldBy(me).interfaces, 1u);
    IExec->DropInterface(reinterpret_cast<Interface*>(iface));
    EXPECT_EQ(hosted::HeldBy(me).interfaces, 0u);
    IExec->CloseLibrary(lib);
}

TEST(Libraries, GlobalInterfacesAreValidAndBelongToTheirLibraries)
{
    // These stop the test before the lines below follow a null pointer. Nothing in the test opens
    // the libraries: the globals must already be set when it starts.
    ASSERT_NE(IExec, nullptr);
    ASSERT_NE(IDOS, nullptr);
    ASSERT_NE(IUtility, nullptr);
    EXPECT_STREQ(IUtility->Data.LibBase->lib_Node.ln_Name, "utility.library");
    EXPECT_STREQ(IExec->Data.LibBase->lib_Node.ln_Name, "exec.library");
    EXPECT_STREQ(IDOS->Data.LibBase->lib_Node.ln_Name, "dos.library");
}

TEST(Libraries, ACloseByAnotherTaskReleasesTheOpenersHold)
{
    Task* me = IExec->FindTask(nullptr);
    Library* lib = IExec->OpenLibrary("utility.library", 50);
    ASSERT_NE(lib, nullptr);
    // The closing thread never opened the library, so the hold must come off the task that did.
    // The join makes sure that the close is over before the count is read.
    std::thread([lib] { IExec->CloseLibrary(lib); }).join();
    EXPECT_EQ(hosted::HeldBy(me).library_opens, 0u);
}

} // namespace
