// qor_hook.cpp: QOR_Hook's static entry, which the platform calls.
#include <qor/qor_hook.h>

#include <proto/exec.h>

#include <cstdint>

QOR_Hook::QOR_Hook()
{
    // Through void (*)(void), the type that stands for any function: the
    // platform calls h_Entry with the hook, the object and the message.
    m_Hook.h_Entry = reinterpret_cast<HOOKFUNC>(reinterpret_cast<void (*)()>(&QOR_Hook::sHookEntry));
    m_Hook.h_SubEntry = NULL;
    m_Hook.h_Data = this;
}

int32 QOR_Hook::sHookEntry(Hook* hook, APTR object, APTR message)
{
    APTR data = hook != NULL ? hook->h_Data : NULL;
    // The object's address, whole on any host: eight hexadecimal digits on
    // the 32-bit platform, as many as it needs (at least eight) on a wider
    // one.
    if constexpr (sizeof(void*) == 4)
        IExec->DebugPrintF("QOR_Hook::HookEntry( e0x%08x )\n", static_cast<uint32>(reinterpret_cast<uintptr_t>(data)));
    else
        IExec->DebugPrintF("QOR_Hook::HookEntry( e0x%08lx )\n",
                           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));

    int32 result = -1;
    try
    {
        QOR_Hook* pHook = static_cast<QOR_Hook*>(data);
        if (pHook != NULL)
            result = pHook->OnEntry(object, message);
    }
    catch (...)
    {
        IExec->DebugPrintF("QOR_Hook::HookEntry( ) - cought an exception!\n");
        result = -1;
    }
    IExec->DebugPrintF("QOR_Hook::HookEntry( ) = %d\n", static_cast<int>(result));
    return result;
}
