#ifndef HOSTED_REQUESTER_CAPTURE_H
#define HOSTED_REQUESTER_CAPTURE_H
/* The requester's link to hosted::RequesterCapture (hosted/requester.h). */

#include <hosted/requester.h>

#include <exec/types.h>

namespace hosted::detail {

/* While a RequesterCapture lives (the latest one, when several do):
   records shown in it, sets *answer to its answer and returns true.
   Otherwise returns false. Callable from any task. */
bool CaptureRequester(const ShownRequester& shown, int32* answer);

} // namespace hosted::detail

#endif
