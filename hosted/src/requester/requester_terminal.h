#ifndef HOSTED_REQUESTER_TERMINAL_H
#define HOSTED_REQUESTER_TERMINAL_H
/* The requester at a terminal, and the plain form of its texts. */

#include <hosted/requester.h>

#include <exec/types.h>

#include <string>

namespace hosted::detail {

/* When the program has a terminal (its controlling terminal opens, the
   program is in its foreground, and standard input or standard error is
   a terminal): draws shown there as a framed box, blocks the calling
   task until a key answers it, restores the terminal's modes, sets
   *answer and returns true. Enter picks the leftmost button, the digit k
   the k-th from the left, Esc (or Ctrl-C) the rightmost; the answer is
   the button's number (1, 2, ... from the left, the rightmost 0). While
   it waits, the console (when linked) reads no keys. Returns false at
   once when there is no terminal. One requester is shown at a time;
   others wait their turn. */
bool AskAtTerminal(const ShownRequester& shown, int32* answer);

/* text made safe for a terminal: "\n" stays, a tab becomes blanks, valid
   UTF-8 stays, every other control byte or invalid byte becomes "?". */
std::string PrintableText(const std::string& text);

} // namespace hosted::detail

#endif
