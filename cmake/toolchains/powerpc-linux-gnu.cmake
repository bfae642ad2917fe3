# Cross build for 32-bit big-endian PowerPC, the platform's processor, with
# Debian's cross compiler (g++-powerpc-linux-gnu) and the Linux stand-in.
# Programs run under qemu-user (qemu-ppc): CMake and CTest start them through
# CMAKE_CROSSCOMPILING_EMULATOR (qemu-ppc-run.sh), and every executable of
# the build is wrapped so that a program started by another one (a test
# starting a child program or the example) also runs under the emulator.
# Works with every generator (Ninja, Unix Makefiles).
#
#   cmake --preset ppc        (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(QOR_CROSS_TRIPLE powerpc-linux-gnu)
set(QOR_CROSS_SYSROOT /usr/${QOR_CROSS_TRIPLE} CACHE PATH "Target libraries and headers of the cross compiler")

find_program(QOR_CROSS_GXX ${QOR_CROSS_TRIPLE}-g++)
find_program(QOR_CROSS_GCC ${QOR_CROSS_TRIPLE}-gcc)
if(NOT QOR_CROSS_GXX OR NOT QOR_CROSS_GCC)
  message(FATAL_ERROR "The PowerPC build needs Debian's cross compiler ${QOR_CROSS_TRIPLE}-g++ "
    "and, to run its programs and tests, qemu-ppc: apt-get install g++-powerpc-linux-gnu qemu-user")
endif()
set(CMAKE_C_COMPILER ${QOR_CROSS_GCC})
set(CMAKE_CXX_COMPILER ${QOR_CROSS_GXX})

# Look for target libraries and headers only in the target's tree; host
# programs (python3, qemu) come from the host. Packages are looked for in
# both, so that a prefix given in CMAKE_PREFIX_PATH (an installed cross
# build of qor++) is found as it is; GoogleTest is built from its sources
# in a cross build and never looked for (tests/CMakeLists.txt).
set(CMAKE_FIND_ROOT_PATH ${QOR_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Files and directories on the host's file systems have 64-bit inode
# numbers and offsets: 32-bit programs see them with the large-file
# interfaces only. (Time stays 32-bit, as on the platform: struct timeval
# must keep its 8 bytes in timerequest.)
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# 64-bit atomics are library calls on this processor.
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")

# The emulator: qemu-user, with the cross tree as the target's root for its
# dynamic loader and shared libraries. Every executable is linked as
# NAME.elf, and NAME becomes a script that runs it under the emulator
# (wrap_program.sh runs the link, then writes the script: one command, as
# every generator's link step takes it): programs that start programs of
# the build need not know that they are emulated, and $<TARGET_FILE:...>
# paths stay valid. Without qemu-ppc only a build without tests
# (-DQOR_BUILD_TESTS=OFF) can do.
find_program(QOR_QEMU_PPC qemu-ppc)
if(QOR_QEMU_PPC)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-ppc-run.sh)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINK_EXECUTABLE
        "/bin/sh ${CMAKE_CURRENT_LIST_DIR}/wrap_program.sh <TARGET> ${QOR_QEMU_PPC} ${QOR_CROSS_SYSROOT} <CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>")
  endforeach()
elseif(NOT CMAKE_IN_TRY_COMPILE AND (NOT DEFINED QOR_BUILD_TESTS OR QOR_BUILD_TESTS))
  message(FATAL_ERROR "The PowerPC build runs its programs and tests under qemu-ppc, which is not "
    "installed: apt-get install qemu-user (the cross compiler is g++-powerpc-linux-gnu), "
    "or configure with -DQOR_BUILD_TESTS=OFF to build without the tests.")
endif()
