// A program that the start-up, debug output and fault setting tests run as
// a child (through run_child.h): each mode exercises one thing of a
// program's start, its end or its settings and prints what it saw on
// standard output.
#include <proto/dos.h>
#include <proto/exec.h>
#include <proto/utility.h>
#include <hosted/schedule.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// What a constructor before main saw of the globals.
struct BeforeMain
{
    bool interfaces = false;
    Task* task = nullptr;
    BeforeMain()
    {
        interfaces = IExec && IDOS && IUtility;
        if (interfaces)
            task = IExec->FindTask(nullptr);
    }
} before_main;

void Leak()
{
    IExec->AllocSignal(-1);
    IExec->AllocSysObject(ASOT_PORT, nullptr);
    IUtility->ASPrintf("%s", "kept");
}

// Ports of main's, each left with as many messages queued as its
// argument says (messages that live to the end: the report reads them).
void LeakQueued(int argc, char** argv)
{
    static Message messages[64] = {};
    int used = 0;
    for (int i = 2; i < argc; ++i)
    {
        auto* port = static_cast<MsgPort*>(IExec->AllocSysObject(ASOT_PORT, nullptr));
        for (int n = atoi(argv[i]); n > 0 && used < 64; --n)
            IExec->PutMsg(port, &messages[used++]);
    }
}

void LateChild()
{
    // Outlives main's return: main is already past its last line.
    usleep(200 * 1000);
    printf("child ended\n");
    fflush(stdout);
}

void DebugLines()
{
    for (int i = 0; i < 200; ++i)
        IExec->DebugPrintF("%s line %03d ........................................\n",
                           IExec->FindTask(nullptr)->tc_Node.ln_Name, i);
}

// Lines far longer than a pipe holds, each of one call: "long X line N "
// and 300,000 times the task name's last letter X.
void LongDebugLines()
{
    const char* name = IExec->FindTask(nullptr)->tc_Node.ln_Name;
    static const std::string a(300000, 'a'), b(300000, 'b');
    const std::string& fill = name[strlen(name) - 1] == 'a' ? a : b;
    for (int i = 0; i < 8; ++i)
        IExec->DebugPrintF("%s line %d %s\n", name, i, fill.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "startup") == 0)
    {
        Task* me = IExec->FindTask(nullptr);
        printf("before main: %s, same task %s\n", before_main.interfaces ? "interfaces" : "none",
               before_main.task == me ? "yes" : "no");
        printf("main task: %s, type %d\n", me->tc_Node.ln_Name, me->tc_Node.ln_Type);
        return 3;
    }
    if (strcmp(mode, "leak") == 0)
    {
        Leak();
        return 0;
    }
    if (strcmp(mode, "leak-queued") == 0)
    {
        LeakQueued(argc, argv);
        return 0;
    }
    if (strcmp(mode, "leak-exit") == 0)
    {
        Leak();
        exit(0);
    }
    if (strcmp(mode, "child") == 0)
    {
        if (!IDOS->CreateNewProcTags(NP_Name, "late child", NP_Entry, LateChild, NP_Child, TRUE, TAG_DONE))
            return 2;
        printf("main returned\n");
        fflush(stdout);
        return 0;
    }
    if (strcmp(mode, "debug") == 0)
    {
        const char* names[] = {"debug one", "debug two", "debug three"};
        for (const char* name : names)
            if (!IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, DebugLines, NP_Child, TRUE, TAG_DONE))
                return 2;
        DebugLines();
        return 0;
    }
    if (strcmp(mode, "debug-long") == 0)
    {
        for (const char* name : {"long a", "long b"})
            if (!IDOS->CreateNewProcTags(NP_Name, name, NP_Entry, LongDebugLines, NP_Child, TRUE, TAG_DONE))
                return 2;
        return 0;
    }
    if (strcmp(mode, "faults") == 0)
    {
        // Under QOR_HOSTED_FAULTS: which of these calls fail.
        for (int i = 0; i < 3; ++i)
        {
            void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
            printf("port %d: %s\n", i, port ? "made" : "failed");
            IExec->FreeSysObject(ASOT_PORT, port);
        }
        STRPTR s = IUtility->ASPrintf("x");
        printf("format: %s\n", s ? "made" : "failed");
        IExec->FreeVec(s);
        return 0;
    }
    if (strcmp(mode, "settings") == 0)
    {
        // What the settings made of the run: its schedule and time, whether
        // it is a scenario's child, whether a fault of PortAlloc fired, a
        // debug line, and a signal bit still held at its end (which
        // QOR_HOSTED_STRICT makes status 1).
        printf("%s, scenario child %s\n", hosted::CurrentSetting().Environment().c_str(),
               hosted::IsScenarioChild() ? "yes" : "no");
        void* port = IExec->AllocSysObject(ASOT_PORT, nullptr);
        printf("port %s\n", port ? "made" : "failed");
        IExec->FreeSysObject(ASOT_PORT, port);
        IExec->DebugPrintF("probe's debug line\n");
        IExec->AllocSignal(-1);
        return 0;
    }
    fprintf(stderr, "probe: unknown mode \"%s\"\n", mode);
    return 2;
}
