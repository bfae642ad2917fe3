#ifndef HOSTED_WRITE_ALL_H
#define HOSTED_WRITE_ALL_H
/* The one way the stand-in writes a text of its own to a descriptor
   (debug output, reports, the requester's terminal). */

#include <stddef.h>

namespace hosted::detail {

/* Writes all of text to fd, in as few writes as fd takes: goes on after a
   partial write or EINTR, and waits for room on a non-blocking descriptor
   (EAGAIN). False when fd fails; the rest is dropped. Allocates nothing and
   is async-signal-safe. Callers that must not mix their text with other
   tasks' hold a lock of their own around it. */
bool WriteAll(int fd, const char* text, size_t length);

} // namespace hosted::detail

#endif
