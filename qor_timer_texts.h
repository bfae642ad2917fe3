// qor_timer_texts.h: the texts of the QOR_Exception that QOR_Timer's
// constructor throws (code 65536, file "qor_timer"), one per step that can
// fail, in the order the constructor takes the steps. The constructor
// throws them from here, and tests that fail a step (the failure sweeps)
// read them here. Constants only; not installed.
#ifndef QOR_TIMER_TEXTS_H
#define QOR_TIMER_TEXTS_H

// The steps of the constructor that can fail.
enum QOR_TimerStep
{
    cTimerPortStep,      // AllocSysObject(ASOT_PORT): the reply port and its signal bit
    cTimerRequestStep,   // AllocSysObjectTags(ASOT_IOREQUEST): the timer request
    cTimerDeviceStep,    // OpenDevice(TIMERNAME, UNIT_WAITUNTIL)
    cTimerBaseStep,      // the device's base in the opened request
    cTimerInterfaceStep, // GetInterface(base, "main", 1)
    cTimerSteps
};

// Indexed by the step; the texts as the timer has always thrown them,
// spelling and the port's trailing blank included.
constexpr const char* cTimerTexts[cTimerSteps] = {
    "Cannot allocate timer port ", "Cannot creater time request", "Cannot open timer.device",
    "No TimerBase (huh?)",         "No Timer Interface.",
};

#endif
