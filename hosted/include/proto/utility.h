#ifndef PROTO_UTILITY_H
#define PROTO_UTILITY_H
#include <interfaces/utility.h>
/* Valid before main in every program (set up by its start-up). */
extern struct UtilityIFace* IUtility;
#endif
