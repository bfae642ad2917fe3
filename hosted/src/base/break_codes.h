#ifndef HOSTED_BREAK_CODES_H
#define HOSTED_BREAK_CODES_H
/* The break codes 0 to 3 and the one table of what each stands for: the
   break CTRL-C to CTRL-F, its signal SIGBREAKF_CTRL_C to
   SIGBREAKF_CTRL_F, the letter c to f that a key script and the break
   socket (qor-break) name it by, and the byte 0x03 to 0x06 that the key
   Ctrl-C to Ctrl-F brings. The console, its key script and its break
   socket, the task report and the command qor-break all read it. Constants only; no
   other header of the stand-in's sources is needed. */

#include <dos/dos.h>

#include <stdint.h>
#include <string_view>

namespace hosted::detail {

/* The codes, by the break each raises. */
enum : unsigned
{
    kCtrlC,
    kCtrlD,
    kCtrlE,
    kCtrlF /* the last */
};
constexpr int kBreakCodes = 4;
static_assert(kCtrlF + 1 == kBreakCodes, "kBreakCodes must count every code");

struct BreakCode
{
    unsigned code;
    const char* name;  /* "CTRL-C" */
    uint32_t signal;   /* SIGBREAKF_CTRL_C */
    char letter;       /* 'c'; either case is accepted */
    unsigned char key; /* 0x03, the key Ctrl-C at a terminal, a byte in a pipe */
};

/* In the codes' order. */
inline constexpr BreakCode kBreakCodeTable[kBreakCodes] = {
    {kCtrlC, "CTRL-C", SIGBREAKF_CTRL_C, 'c', 0x03},
    {kCtrlD, "CTRL-D", SIGBREAKF_CTRL_D, 'd', 0x04},
    {kCtrlE, "CTRL-E", SIGBREAKF_CTRL_E, 'e', 0x05},
    {kCtrlF, "CTRL-F", SIGBREAKF_CTRL_F, 'f', 0x06},
};

/* Checks the order, and that a row's name, signal, letter and key agree. */
constexpr bool BreakTableWellFormed()
{
    for (int k = 0; k < kBreakCodes; ++k)
    {
        const BreakCode& row = kBreakCodeTable[k];
        const char capital = static_cast<char>(row.letter - 'a' + 'A');
        const char* name = row.name;
        if (row.code != static_cast<unsigned>(k) || row.signal != (SIGBREAKF_CTRL_C << k) ||
            row.key != row.letter - 'a' + 1 || name[0] != 'C' || name[1] != 'T' || name[2] != 'R' || name[3] != 'L' ||
            name[4] != '-' || name[5] != capital || name[6])
            return false;
    }
    return true;
}
static_assert(BreakTableWellFormed(), "kBreakCodeTable must list CTRL-C to CTRL-F in the codes' order");

/* The code named by letter c to f, in either case; -1 for any other
   character. */
constexpr int BreakCodeOfLetter(char letter)
{
    const char lower = static_cast<char>(letter | 0x20);
    for (const BreakCode& row : kBreakCodeTable)
        if (lower == row.letter)
            return static_cast<int>(row.code);
    return -1;
}

/* The code named by name, as a key script and qor-break take it: the
   letter c to f or ctrl-c to ctrl-f, in any case ("e", "E", "ctrl-e",
   "CTRL-E"); -1 for anything else. */
constexpr int BreakCodeOfName(std::string_view name)
{
    constexpr std::string_view prefix = "ctrl-";
    if (name.size() == prefix.size() + 1)
    {
        for (size_t i = 0; i < prefix.size(); ++i)
            if ((name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i]) != prefix[i])
                return -1;
        name.remove_prefix(prefix.size());
    }
    return name.size() == 1 ? BreakCodeOfLetter(name[0]) : -1;
}
static_assert(BreakCodeOfName("e") == kCtrlE && BreakCodeOfName("CTRL-F") == kCtrlF &&
                  BreakCodeOfName("Ctrl-c") == kCtrlC && BreakCodeOfName("ctrl_e") < 0 &&
                  BreakCodeOfName("ctrl\re") < 0 && BreakCodeOfName("g") < 0 && BreakCodeOfName("") < 0 &&
                  BreakCodeOfName("ce") < 0,
              "BreakCodeOfName takes c to f and ctrl-c to ctrl-f in any case");

/* The names a key is given by, for the lines that refuse a wrong one. */
inline constexpr const char cBreakNamesAccepted[] = "c, d, e or f, or ctrl-c ... ctrl-f, in any case";

/* The code of the key Ctrl-C to Ctrl-F (a byte 0x03 to 0x06); -1 for any
   other byte. */
constexpr int BreakCodeOfKey(unsigned char key)
{
    for (const BreakCode& row : kBreakCodeTable)
        if (key == row.key)
            return static_cast<int>(row.code);
    return -1;
}

/* The row of code, which is below kBreakCodes. */
constexpr const BreakCode& BreakOf(unsigned code)
{
    return kBreakCodeTable[code];
}

} // namespace hosted::detail

#endif
