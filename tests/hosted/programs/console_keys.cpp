// Prints the break signals it receives, one line each ("CTRL-C" ...), and
// ends on CTRL-C the way its argument says:
//   return  prints "bye" and returns 0 (the default)
//   exit    prints "bye" and calls exit(0)
//   throw   lets an exception escape main
//   segv    raises SIGSEGV
//   deaf    does not end on CTRL-C at all
// With a second argument "stderr" it prints on standard error instead.
// Starts by printing two lines and "ready".
#include <proto/exec.h>
#include <dos/dos.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "return";
    FILE* const out = argc > 2 && std::strcmp(argv[2], "stderr") == 0 ? stderr : stdout;
    std::fprintf(out, "line one\nline two\nready\n");
    std::fflush(out);
    const struct
    {
        uint32 mask;
        const char* name;
    } breaks[] = {
        {SIGBREAKF_CTRL_C, "CTRL-C"},
        {SIGBREAKF_CTRL_D, "CTRL-D"},
        {SIGBREAKF_CTRL_E, "CTRL-E"},
        {SIGBREAKF_CTRL_F, "CTRL-F"},
    };
    for (;;)
    {
        const uint32 sigs = IExec->Wait(SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_D | SIGBREAKF_CTRL_E | SIGBREAKF_CTRL_F);
        for (const auto& b : breaks)
            if (sigs & b.mask)
                std::fprintf(out, "%s\n", b.name);
        std::fflush(out);
        if (!(sigs & SIGBREAKF_CTRL_C) || std::strcmp(mode, "deaf") == 0)
            continue;
        if (std::strcmp(mode, "throw") == 0)
            throw std::runtime_error("not caught by anyone");
        if (std::strcmp(mode, "segv") == 0)
            std::raise(SIGSEGV);
        std::fprintf(out, "bye\n");
        std::fflush(out);
        if (std::strcmp(mode, "exit") == 0)
            std::exit(0);
        return 0;
    }
}
