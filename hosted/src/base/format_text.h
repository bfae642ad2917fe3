#ifndef HOSTED_FORMAT_TEXT_H
#define HOSTED_FORMAT_TEXT_H
/* printf formatting for the stand-in's calls that take a format
   (ASPrintf, DebugPrintF, the requester). Callable from any thread. */

#include <stdarg.h>
#include <stddef.h>

namespace hosted::detail {

/* vsnprintf into buf; when the text does not fit, into a malloc'd block
   stored in *heap (the caller frees it). Returns the text and its length
   in *length; NULL on an encoding error. */
const char* FormatText(char* buf, size_t size, char** heap, size_t* length, const char* format, va_list args);

} // namespace hosted::detail

#endif
