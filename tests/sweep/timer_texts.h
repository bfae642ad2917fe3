#ifndef QOR_TESTS_SWEEP_TIMER_TEXTS_H
#define QOR_TESTS_SWEEP_TIMER_TEXTS_H
/* What QOR_Timer's constructor throws when a fault of a kind fails one of
   its steps: the texts are the library's own table (qor_timer_texts.h),
   the step that each kind fails is the sweeps' knowledge of the
   constructor. */

#include "qor_timer_texts.h"

#include <hosted/faults.h>

#include <string>

namespace sweep {

/* The text of the timer's exception when a call of kind fails, "" for a
   kind that no step of the timer's constructor makes. */
inline std::string TimerText(hosted::Fault kind)
{
    switch (kind)
    {
    case hosted::Fault::PortAlloc:
    case hosted::Fault::SignalAlloc:
        return cTimerTexts[cTimerPortStep];
    case hosted::Fault::IORequestAlloc:
        return cTimerTexts[cTimerRequestStep];
    case hosted::Fault::OpenDevice:
        return cTimerTexts[cTimerDeviceStep];
    case hosted::Fault::DeviceBase:
        return cTimerTexts[cTimerBaseStep];
    case hosted::Fault::GetInterface:
        return cTimerTexts[cTimerInterfaceStep];
    default:
        return "";
    }
}

} // namespace sweep

#endif
