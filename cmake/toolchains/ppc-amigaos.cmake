# The platform itself: AmigaOS 4 on PowerPC, with the platform's GCC cross
# compiler (ppc-amigaos-gcc / ppc-amigaos-g++) and its SDK. Builds
# libqor++.a and the example program test from the same sources as every
# other build, with QOR_HOSTED=OFF: the stand-in (hosted/) is left out and
# the SDK's own headers (exec/, dos/, utility/, intuition/, devices/,
# proto/, interfaces/) take the place of hosted/include. Tests and
# benchmarks need the stand-in and are not built.
#
#   cmake -S . -B build-amigaos -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ppc-amigaos.cmake \
#         -DAMIGAOS_SDK=/opt/sdk/ppc-amigaos -DQOR_HOSTED=OFF
#   cmake --build build-amigaos --target qor++ qor_example
#
# Settings (cache variables, or environment variables of the same name):
#   AMIGAOS_SDK          the SDK's root (default /opt/sdk/ppc-amigaos); its
#                        include/include_h and newlib/include are searched
#                        when they exist, for a compiler that does not
#                        already know them
#   AMIGAOS_CROSS_PREFIX where ppc-amigaos-gcc lives (default: searched in
#                        the SDK's bin/, /opt/ppc-amigaos/bin, then PATH)
#   AMIGAOS_THREADS      the C++ runtime's thread model, passed as
#                        -athread=...; "native" (the default) makes
#                        libstdc++ safe for the several processes of a
#                        qor++ program; empty passes nothing
#
# Start-up: programs are linked against newlib (the compiler's default C
# library, -mcrt=newlib) and libauto (-lauto). newlib's start-up provides
# IExec and IDOS before main; libauto opens utility.library and provides
# IUtility (and the other global interfaces) before main and closes them
# after it, which is what the library and the example rely on. The
# library opens intuition.library and timer.device itself.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

foreach(setting AMIGAOS_SDK AMIGAOS_CROSS_PREFIX AMIGAOS_THREADS)
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
if(NOT DEFINED AMIGAOS_SDK)
  set(AMIGAOS_SDK /opt/sdk/ppc-amigaos)
endif()
if(NOT DEFINED AMIGAOS_THREADS)
  set(AMIGAOS_THREADS native)
endif()
set(AMIGAOS_SDK "${AMIGAOS_SDK}" CACHE PATH "The AmigaOS 4 SDK")
set(AMIGAOS_THREADS "${AMIGAOS_THREADS}" CACHE STRING "Thread model of the C++ runtime (-athread=)")

# Try-compiles see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AMIGAOS_SDK AMIGAOS_CROSS_PREFIX AMIGAOS_THREADS)

set(hints ${AMIGAOS_SDK}/bin /opt/ppc-amigaos/bin /usr/local/amiga/bin)
if(AMIGAOS_CROSS_PREFIX)
  list(PREPEND hints ${AMIGAOS_CROSS_PREFIX} ${AMIGAOS_CROSS_PREFIX}/bin)
endif()
find_program(AMIGAOS_CXX ppc-amigaos-g++ HINTS ${hints})
find_program(AMIGAOS_CC ppc-amigaos-gcc HINTS ${hints})
find_program(AMIGAOS_AR ppc-amigaos-ar HINTS ${hints})
find_program(AMIGAOS_RANLIB ppc-amigaos-ranlib HINTS ${hints})
if(NOT AMIGAOS_CXX OR NOT AMIGAOS_CC)
  message(FATAL_ERROR "ppc-amigaos-gcc/g++ not found: set AMIGAOS_CROSS_PREFIX to the directory of the platform's cross compiler")
endif()
set(CMAKE_C_COMPILER ${AMIGAOS_CC})
set(CMAKE_CXX_COMPILER ${AMIGAOS_CXX})
if(AMIGAOS_AR)
  set(CMAKE_AR ${AMIGAOS_AR} CACHE FILEPATH "Archiver")
endif()
if(AMIGAOS_RANLIB)
  set(CMAKE_RANLIB ${AMIGAOS_RANLIB} CACHE FILEPATH "Ranlib")
endif()

set(flags "")
if(AMIGAOS_THREADS)
  string(APPEND flags " -athread=${AMIGAOS_THREADS}")
endif()
set(CMAKE_C_FLAGS_INIT "${flags}")
# The SDK's names for the timer's records under the names the library
# writes (ppc-amigaos-names.h; the table is in docs/platform.md).
set(CMAKE_CXX_FLAGS_INIT "${flags} -include ${CMAKE_CURRENT_LIST_DIR}/ppc-amigaos-names.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${flags}")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-lauto")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-lauto")

foreach(dir ${AMIGAOS_SDK}/include/include_h ${AMIGAOS_SDK}/newlib/include)
  if(IS_DIRECTORY ${dir})
    list(APPEND CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${dir})
    list(APPEND CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${dir})
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH ${AMIGAOS_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The platform has no stand-in to run tests on, and this file is only for
# the platform: QOR_HOSTED defaults to OFF here.
set(QOR_HOSTED OFF CACHE BOOL "Build and use the hosted stand-in for the platform")
