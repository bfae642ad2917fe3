// Static objects of the library at the program's end, for the endings'
// tests (startup/endings_test.cpp): a static QOR_Timer and a static
// QOR_Thread, which main uses (a delay, a process made and ended), give
// back what they hold in their destructors, after main. With the argument
// "leak" main also keeps a signal bit, which is a leak.
#include <qor/qor_thread.h>
#include <qor/qor_timer.h>

#include <dos/dos.h>
#include <proto/exec.h>

#include <stdio.h>
#include <string.h>

namespace {

class Idler : public QOR_Thread
{
protected:
    void Run() override { IExec->Wait(SIGBREAKF_CTRL_C); }
};

QOR_Timer g_timer;
Idler g_thread;

} // namespace

int main(int argc, char** argv)
{
    g_timer.Delay(1);
    if (!g_thread.Create("idler", 0, 16384))
        return 2;
    g_thread.Destroy();
    if (argc > 1 && strcmp(argv[1], "leak") == 0)
        IExec->AllocSignal(-1);
    printf("main returned\n");
    return 0;
}
