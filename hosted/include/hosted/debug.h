#ifndef HOSTED_DEBUG_H
#define HOSTED_DEBUG_H
/* Captures the system's debug output (IExec->DebugPrintF), for tests.
   While a DebugCapture lives, every line written by any task is recorded
   as well as written to the destination of QOR_HOSTED_DEBUG. Captures
   may nest; each records what was written during its own life. */

#include <string>
#include <vector>

namespace hosted {

class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    /* The lines recorded so far, without their newlines. A call whose
       text does not end in a newline is recorded as one line all the same. */
    std::vector<std::string> Lines() const;

private:
    struct State;
    State* m_State;
};

} // namespace hosted

#endif
