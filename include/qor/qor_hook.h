#ifndef QOR_QOR_HOOK_H
#define QOR_QOR_HOOK_H
/* QOR_Hook: a platform call-back hook bound to a virtual method.

   The object embeds one Hook whose h_Entry is the class's static entry and
   whose h_Data is the object itself; the platform (for instance
   IUtility->CallHookPkt) calls the entry with the hook, an object and a
   message, and the entry forwards them to the virtual OnEntry. Every call
   writes its trace lines to the system's debug output, and nothing that
   OnEntry throws reaches the platform: the hook then returns -1.

   The hook may be called from any task, also re-entrantly; the class keeps
   no state beyond the hook and takes no lock, so OnEntry must be safe for
   the tasks that call it. Whoever hands the hook to the platform keeps the
   object alive until the platform can no longer call it. A hook object is
   never copied: a copy's h_Data would still name its source. */

#include <exec/types.h>
#include <utility/hooks.h>

class QOR_Hook
{
public:
    /* Points h_Entry at the static entry, clears h_SubEntry and sets h_Data
       to this object; h_MinNode is left as it is. Cannot fail. */
    QOR_Hook();
    virtual ~QOR_Hook() {}

    /* The embedded hook, to hand to the platform. */
    operator Hook*() { return &m_Hook; }
    operator const Hook*() const { return &m_Hook; }
    Hook* GetHook() { return &m_Hook; }
    const Hook* GetHook() const { return &m_Hook; }

    QOR_Hook(const QOR_Hook&) = delete;
    QOR_Hook& operator=(const QOR_Hook&) = delete;

protected:
    /* Runs in the task that calls the hook, with the object and message as
       the platform passed them; the result is the hook's result. */
    virtual int32 OnEntry(APTR object, APTR message) = 0;

private:
    /* The function in h_Entry. Writes the entry line with h_Data, calls
       OnEntry of the object in h_Data (not when h_Data is NULL: the result
       is then -1), turns anything thrown into -1 with a line of its own,
       and writes the result line. Never throws. */
    static int32 sHookEntry(Hook* hook, APTR object, APTR message);

    Hook m_Hook;
};

#endif
