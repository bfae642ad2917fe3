#ifndef HOSTED_DEBUG_OUTPUT_H
#define HOSTED_DEBUG_OUTPUT_H
/* The start of the system's debug output (exec/debug.cpp), which start-up
   calls once, before the program runs: reads QOR_HOSTED_DEBUG (a
   malformed value ends the program with one line and exit status 2, as
   every setting does) and opens where it names, and registers the notice
   of a fault that fires (faults/fault_points.h), which goes to that
   destination, not to DebugCapture: a capture holds the program's own
   DebugPrintF texts. */

#include <stddef.h>

namespace hosted::detail {

void StartDebugOutput();
/* Writes text (whole lines) to the debug output, whole, as a fault's
   notice is written: for the stand-in's own lines that no capture is to
   take. Any thread; no task is needed. */
void EmitDebugLine(const char* text, size_t length);

} // namespace hosted::detail

#endif
