#ifndef EXEC_TYPES_H
#define EXEC_TYPES_H
/* Basic types of the platform. On the 32-bit platform every pointer and
   every 32-bit integer is four bytes; the stand-in keeps the same names on
   any host. */

#include <stddef.h>
#include <stdint.h>

typedef uint8_t uint8;
typedef int8_t int8;
typedef uint16_t uint16;
typedef int16_t int16;
typedef uint32_t uint32;
typedef int32_t int32;
typedef uint64_t uint64;
typedef int64_t int64;

typedef float float32;
typedef double float64;

typedef void* APTR;
typedef const void* CONST_APTR;
typedef char* STRPTR;
typedef const char* CONST_STRPTR;

/* The classic names, still used by much platform code. */
typedef uint32 ULONG;
typedef int32 LONG;
typedef uint16 UWORD;
typedef int16 WORD;
typedef uint8 UBYTE;
typedef int8 BYTE;
typedef int16 BOOL;
typedef void VOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

/* The platform packs its records to two bytes. That is its ABI where a
   pointer is four bytes; on a 64-bit host there is no platform layout to
   match, and pointers at two-byte offsets would make ordinary C++
   undefined, so records keep their natural alignment there. */
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#define EXEC_PACK_RECORDS 1
#endif

#endif
