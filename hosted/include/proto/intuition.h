#ifndef PROTO_INTUITION_H
#define PROTO_INTUITION_H
/* intuition.library is opened by whoever uses it; there is no global interface. */
#include <interfaces/intuition.h>
#endif
