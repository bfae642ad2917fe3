#ifndef PROTO_DOS_H
#define PROTO_DOS_H
#include <interfaces/dos.h>
/* Valid before main in every program (set up by its start-up). */
extern struct DOSIFace* IDOS;
#endif
