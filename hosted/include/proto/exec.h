#ifndef PROTO_EXEC_H
#define PROTO_EXEC_H
#include <interfaces/exec.h>
/* Valid before main in every program (set up by its start-up). */
extern struct ExecIFace* IExec;
#endif
