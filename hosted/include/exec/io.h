#ifndef EXEC_IO_H
#define EXEC_IO_H
/* IO requests and devices. A request is a message: IExec->SendIO starts it,
   the device replies it to mn_ReplyPort when it is done, and
   IExec->WaitIO collects it. While a request is in progress it belongs to
   the device; the caller touches it only through CheckIO, AbortIO and
   WaitIO. */

#include <exec/ports.h>
#include <exec/libraries.h>
#include <exec/errors.h>

#include <exec/pack_begin.h>

struct Device
{
    struct Library dd_Library;
};

struct Unit
{
    struct MsgPort unit_MsgPort;
    uint8 unit_flags;
    uint8 unit_pad;
    uint16 unit_OpenCnt;
};

struct IORequest
{
    struct Message io_Message;
    struct Device* io_Device;
    struct Unit* io_Unit;
    uint16 io_Command;
    uint8 io_Flags;
    int8 io_Error;
};

struct IOStdReq
{
    struct Message io_Message;
    struct Device* io_Device;
    struct Unit* io_Unit;
    uint16 io_Command;
    uint8 io_Flags;
    int8 io_Error;
    uint32 io_Actual;
    uint32 io_Length;
    APTR io_Data;
    uint32 io_Offset;
};

#include <exec/pack_end.h>

/* io_Flags */
#define IOB_QUICK 0
#define IOF_QUICK (1U << IOB_QUICK)

/* Commands every device knows by number. */
#define CMD_INVALID 0
#define CMD_RESET   1
#define CMD_READ    2
#define CMD_WRITE   3
#define CMD_UPDATE  4
#define CMD_CLEAR   5
#define CMD_STOP    6
#define CMD_START   7
#define CMD_FLUSH   8
#define CMD_NONSTD  9

#endif
