#ifndef PROTO_TIMER_H
#define PROTO_TIMER_H
/* timer.device's interface is obtained from an opened request; there is no global interface. */
#include <interfaces/timer.h>
#endif
