// The report of a data race (race_report.h).
#include "src/memory/race_report.h"
#include "src/base/write_all.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <inttypes.h>
#include <map>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns two racing accesses into text on standard error. ReportRace asks WhatIs about the memory
// and Place about each side's code. Both start from Find, which maps an address to a loaded object
// and an offset, and both may then pass these to nm or addr2line through RunTool. A look-up that
// fails gives a vaguer text, not an error.
extern char** environ;

namespace hosted::detail {

namespace {

// What the tool (a command found on PATH) writes on its standard output;
// empty when it cannot be run.
std::string RunTool(std::vector<std::string> arguments)
{
    // Both ends close on exec, so the tool keeps only the copy that adddup2 puts on its standard
    // output.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the loop: read returns 0 only when no writer is
    // left.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; error == 0 && (n = read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // Reaps the child, so that no zombie stays. Its exit status is not looked at: whatever it
    // printed counts.
    if (error == 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {}
    return error == 0 ? text : std::string();
}

// The loaded object at address: its file and the offset that the tools
// take (from the load base for a position-independent object, the
// address itself for a fixed one).
struct InObject
{
    std::string file;
    uintptr_t offset = 0;
    const char* symbol = nullptr; // dladdr's, when the object exports it
    uintptr_t symbol_at = 0;
};

// False, with found untouched, when no loaded object holds the address, as for heap memory.
bool Find(uintptr_t address, InObject* found)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fbase)
        return false;
    found->file = info.dli_fname && strchr(info.dli_fname, '/') ? info.dli_fname : "/proc/self/exe";
    const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    found->offset = address - base;
    // The ELF type decides the offset. With base 0x400000 and address 0x401136, a fixed object
    // (ET_EXEC) needs 0x401136, as its symbols hold absolute addresses; a position-independent one
    // needs 0x1136, which also stays when the header cannot be read.
    if (const int fd = open(found->file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
    {
        ElfW(Ehdr) header;
        if (read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header) && header.e_type == ET_EXEC)
            found->offset = address;
        close(fd);
    }
    found->symbol = info.dli_sname;
    found->symbol_at = reinterpret_cast<uintptr_t>(info.dli_saddr);
    return true;
}

std::string Hex(uintptr_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%" PRIxPTR, value);
    return text;
}

std::string Basename(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// "file:line (function)" of the instrumented call that returns to pc.
std::string Place(uintptr_t pc)
{
    InObject in;
    // The return address may already belong to the next line or function; one byte less lies
    // inside the call. A return to 0x1140 is looked up as 0x113f.
    if (!Find(pc - 1, &in))
        return Hex(pc);
    const std::string lines = RunTool({"addr2line", "-e", in.file, "-f", "-C", Hex(in.offset)});
    // With -f the function comes on the first line and file:line on the second, where a suffix
    // such as " (discriminator 3)" is cut off at the space.
    const size_t newline = lines.find('\n');
    const std::string function = lines.substr(0, newline);
    std::string where = newline == std::string::npos ? "" : lines.substr(newline + 1);
    where = where.substr(0, where.find_first_of(" \n"));
    if (where.empty() || where[0] == '?')
        return Basename(in.file) + "+" + Hex(in.offset) + (function.empty() || function[0] == '?' ? "" : " (" + function + ")");
    return where + " (" + function + ")";
}

// The defined symbols of file with their sizes, from nm, kept per file.
struct Symbol
{
    uintptr_t at;
    uintptr_t size;
    std::string name;
};
const std::vector<Symbol>& SymbolsOf(const std::string& file)
{
    // Never freed, so it outlives static destruction. Map entries do not move, so a returned
    // reference stays good when other files are added.
    static std::map<std::string, std::vector<Symbol>>& kept = *new std::map<std::string, std::vector<Symbol>>;
    auto [it, made] = kept.try_emplace(file);
    // The entry exists before nm runs, so a file that gave no symbols is not tried again.
    if (!made)
        return it->second;
    const std::string text = RunTool({"nm", "-C", "-S", "--defined-only", file});
    size_t at = 0;
    while (at < text.size())
    {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        unsigned long long value = 0, size = 0;
        char kind = 0;
        int used = 0;
        // "0000000000004010 0000000000000004 B counter" gives value 0x4010, size 4, kind B and
        // used 36, where the name starts. %n does not count towards the 3. The letters keep data
        // symbols and drop code.
        if (sscanf(line.c_str(), "%llx %llx %c %n", &value, &size, &kind, &used) == 3 && used > 0 &&
            strchr("bBdDrRgGsSvV", kind))
            it->second.push_back({static_cast<uintptr_t>(value), static_cast<uintptr_t>(size), line.substr(used)});
    }
    return it->second;
}

// What the memory at address is.
std::string WhatIs(uintptr_t address)
{
    InObject in;
    if (!Find(address, &in))
        return "the heap or a stack";
    std::string name;
    uintptr_t into = 0;
    // dladdr's answer needs no child process, so nm is run only without it.
    if (in.symbol && in.symbol_at <= address)
    {
        name = in.symbol;
        into = address - in.symbol_at;
    }
    else
        for (const Symbol& symbol : SymbolsOf(in.file))
            if (symbol.at <= in.offset && in.offset < symbol.at + symbol.size)
            {
                // A 16-byte symbol at 0x4010 holds 0x4010 to 0x401f; offset 0x4018 is shown as " +
                // 8".
                name = symbol.name;
                into = in.offset - symbol.at;
            }
    if (name.empty())
        return "static memory of " + Basename(in.file);
    return "the global " + name + (into ? " + " + std::to_string(into) : "") + " of " + Basename(in.file);
}

const char* Verb(bool write, bool past)
{
    return write ? (past ? "wrote" : "writes") : (past ? "read" : "reads");
}

} // namespace

void ReportRace(uintptr_t address, unsigned size, const RaceSide& earlier, const RaceSide& later)
{
    char head[512];
    snprintf(head, sizeof head, "hosted: data race: task \"%s\" %s %u bytes at %s (%s), which task \"%s\" %s before, "
                                "unordered by any signal, message, semaphore or process start or end:\n",
             later.task, Verb(later.write, false), size, Hex(address).c_str(), WhatIs(address).c_str(), earlier.task,
             Verb(earlier.write, true));
    std::string text = head;
    // The later access comes first, as in the head line.
    for (const RaceSide* side : {&later, &earlier})
        text += std::string("  ") + (side->write ? "write" : "read") + " by task \"" + side->task + "\" at " +
                Place(side->pc) + "\n";
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

} // namespace hosted::detail
