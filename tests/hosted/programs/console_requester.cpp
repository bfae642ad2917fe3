// Shows one requester and prints its answer: console_requester TITLE TEXT
// BUTTONS (a "-" for a NULL field; no format arguments). Prints "ready"
// first and "answer N" at the end, on standard output.
#include <proto/exec.h>
#include <proto/intuition.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: console_requester TITLE TEXT BUTTONS\n");
        return 2;
    }
    auto field = [](const char* arg) { return std::strcmp(arg, "-") == 0 ? nullptr : arg; };
    Library* base = IExec->OpenLibrary("intuition.library", 50);
    auto* IIntuition = reinterpret_cast<IntuitionIFace*>(IExec->GetInterface(base, "main", 1, nullptr));
    if (!IIntuition)
        return 3;
    EasyStruct es = {sizeof(EasyStruct), 0, field(argv[1]), field(argv[2]), field(argv[3]), nullptr, nullptr};
    std::printf("ready\n");
    std::fflush(stdout);
    const int32 answer = IIntuition->EasyRequest(nullptr, &es, nullptr);
    std::printf("answer %d\n", static_cast<int>(answer));
    std::fflush(stdout);
    IExec->DropInterface(IIntuition);
    IExec->CloseLibrary(base);
    return 0;
}
