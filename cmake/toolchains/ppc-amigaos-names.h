/* The platform build's names for the timer's records. The library and its
   programs write the time records as the stand-in spells them
   (struct timerequest with tr_node and tr_time, struct timeval with
   tv_sec and tv_usec); the AmigaOS 4 SDK calls them struct TimeRequest
   (Request, Time) and struct TimeVal (Seconds, Microseconds), since its C
   library has a struct timeval of its own. The toolchain file
   (ppc-amigaos.cmake) puts this header before every C++ source of the
   platform build (-include), and only there; docs/platform.md has the
   table of names, which tests/platform_sources_test.py holds to this
   header.

   The C library's time headers come first, so that its own records keep
   their names; from here on the six names below mean the SDK's timer
   records in the code that follows (a source compiled with this header
   does not name the fields of the C library's struct timespec or struct
   timeval itself). */
#ifndef QOR_PPC_AMIGAOS_NAMES_H
#define QOR_PPC_AMIGAOS_NAMES_H

#include <sys/time.h>
#include <time.h>

#include <devices/timer.h>

#define timerequest TimeRequest
#define tr_node Request
#define tr_time Time
#define timeval TimeVal
#define tv_sec Seconds
#define tv_usec Microseconds

#endif
