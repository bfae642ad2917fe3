#ifndef HOSTED_FORMAT_FILL_H
#define HOSTED_FORMAT_FILL_H
/* Fills a format from typed arguments (hosted/format_args.h), for the
   requester's texts, with C's printf rules for each conversion: flags
   (-+ #0 and '), width and precision (digits or *), length modifiers (hh h
   l ll q j z t L) and the conversions d i u o x X c s p e E f F g G a A,
   and "%%" for a "%".

   Each conversion takes the next argument (and one more for each *), as
   in C. A conversion is shown literally, as written, when its arguments
   are missing or of a kind it cannot take (a string for %d, a number for
   %s); "%n" is always shown literally and writes nothing; positional
   arguments ("%1$d") are not supported and shown literally, as is
   anything after a "%" that is no conversion. A NULL string shows as
   "(null)". An address given to %x or %X is printed whole. Widths and
   precisions above 4096 are cut to 4096. Any format, of any length and
   any bytes, gives a text and never reads past its arguments. */

#include <hosted/format_args.h>

#include <string>

namespace hosted::detail {

/* Appends format (NULL: nothing), filled from args[*next .. count), to out;
   *next advances past the arguments its conversions took. Allocates (the
   text). */
void FillFormat(std::string& out, const char* format, const FormatArg* args, size_t count, size_t* next);

} // namespace hosted::detail

#endif
