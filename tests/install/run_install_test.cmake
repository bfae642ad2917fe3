# Installs a build of qor++ into a fresh prefix, checks the installed
# include/, then builds and runs a small outside project against it: with
# find_package (MODE cmake) or with pkg-config (MODE pkgconfig; exit
# status 77, a skip, without pkg-config). Each mode builds
#   qor_outside               its own main, with the console
#   qor_outside_gtest_last    GoogleTest's main, qor++ first on the link line
#   qor_outside_gtest_first   GoogleTest's main, gtest_main first
#   qor_outside_races         the lost update, instrumented (qor_instrument_memory,
#                             or qor++-memory.pc's instrument_cflags); not in a
#                             build that links a sanitizer
# and runs them with QOR_HOSTED_STRICT=1 (nothing may be held at the end).
#
#   cmake -DMODE=cmake|pkgconfig -DBUILD_DIR=... -DPROJECT_DIR=... -DWORK_DIR=...
#         [-DGENERATOR=... -DBUILD_TYPE=... -DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=...
#          -DTOOLCHAIN_FILE=... -DEMULATOR=... -DGTEST_SOURCE_DIR=...
#          -DGTEST_INCLUDE_DIRS=... -DGTEST_LIBS=...] -P run_install_test.cmake

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT_FILE" "")
  set(input)
  if(arg_INPUT_FILE)
    set(input INPUT_FILE ${arg_INPUT_FILE})
  endif()
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} ${input}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${arg_UNPARSED_ARGUMENTS}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config)
  if(NOT PKG_CONFIG)
    message("pkg-config not found: the pkg-config modules are not tried")
    cmake_language(EXIT 77)
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/qor/qor_thread.h include/qor/qor_version.h include/qor/hosted/exec/types.h
                  include/qor/hosted/hosted/faults.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB top RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT top STREQUAL "qor")
  message(FATAL_ERROR "the installed include/ holds more than qor/: ${top}")
endif()

set(programs qor_outside qor_outside_gtest_last qor_outside_gtest_first)
if(MODE STREQUAL "cmake")
  set(configure ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix})
  if(GENERATOR)
    list(APPEND configure -G ${GENERATOR})
  endif()
  foreach(setting BUILD_TYPE:CMAKE_BUILD_TYPE CXX:CMAKE_CXX_COMPILER CXX_FLAGS:CMAKE_CXX_FLAGS
                  LINK_FLAGS:CMAKE_EXE_LINKER_FLAGS TOOLCHAIN_FILE:CMAKE_TOOLCHAIN_FILE
                  GTEST_SOURCE_DIR:GTEST_SOURCE_DIR)
    string(REPLACE ":" ";" pair ${setting})
    list(GET pair 0 ours)
    list(GET pair 1 theirs)
    if(NOT "${${ours}}" STREQUAL "")
      list(APPEND configure "-D${theirs}=${${ours}}")
    endif()
  endforeach()
  run(${configure})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  set(bin ${WORK_DIR}/build)
else()
  file(GLOB pc_dirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
  string(REPLACE ";" ":" pc_path "${pc_dirs}")
  set(ENV{PKG_CONFIG_PATH} "${pc_path}")
  run(${PKG_CONFIG} --cflags --libs qor++)
  string(STRIP "${run_output}" qor_flags)
  if(qor_flags MATCHES "--wrap" OR NOT qor_flags MATCHES "-pthread")
    message(FATAL_ERROR "unexpected flags of qor++.pc: ${qor_flags}")
  endif()
  run(${PKG_CONFIG} --cflags --libs qor++-console)
  string(STRIP "${run_output}" console_flags)
  separate_arguments(qor_flags UNIX_COMMAND "${qor_flags}")
  separate_arguments(console_flags UNIX_COMMAND "${console_flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  set(gtest_flags)
  foreach(dir ${GTEST_INCLUDE_DIRS})
    list(APPEND gtest_flags -I${dir})
  endforeach()
  list(APPEND gtest_flags ${GTEST_LIBS} -pthread)
  if(NOT CXX)
    set(CXX c++)
  endif()
  set(bin ${WORK_DIR}/bin)
  file(MAKE_DIRECTORY ${bin})
  set(compile ${CXX} -std=c++17 ${cxx_flags})
  run(${compile} ${PROJECT_DIR}/main.cpp -o ${bin}/qor_outside ${console_flags} ${link_flags})
  run(${compile} ${PROJECT_DIR}/gtest_test.cpp -o ${bin}/qor_outside_gtest_last ${qor_flags} ${gtest_flags} ${link_flags})
  run(${compile} ${PROJECT_DIR}/gtest_test.cpp -o ${bin}/qor_outside_gtest_first ${gtest_flags} ${qor_flags} ${link_flags})
  if(NOT CXX_FLAGS MATCHES "-fsanitize=")
    # Instrumented at compile time only: the link gets no -fsanitize.
    run(${PKG_CONFIG} --variable=instrument_cflags qor++-memory)
    separate_arguments(instrument UNIX_COMMAND "${run_output}")
    run(${PKG_CONFIG} --cflags qor++)
    separate_arguments(qor_cflags UNIX_COMMAND "${run_output}")
    run(${PKG_CONFIG} --libs qor++-memory)
    separate_arguments(memory_libs UNIX_COMMAND "${run_output}")
    set(gtest_cflags)
    foreach(dir ${GTEST_INCLUDE_DIRS})
      list(APPEND gtest_cflags -I${dir})
    endforeach()
    # -g: the race report names file and line from the debug information.
    run(${compile} -g ${instrument} ${qor_cflags} ${gtest_cflags} -c ${PROJECT_DIR}/races_test.cpp -o ${bin}/races_test.o)
    run(${CXX} ${cxx_flags} ${bin}/races_test.o -o ${bin}/qor_outside_races ${memory_libs} ${gtest_flags} ${link_flags})
  endif()
endif()

# Nothing may be left held at the end.
set(ENV{QOR_HOSTED_STRICT} 1)
string(ASCII 3 ctrl_c)
file(WRITE ${WORK_DIR}/ctrl-c "${ctrl_c}")
run(${EMULATOR} ${bin}/qor_outside INPUT_FILE ${WORK_DIR}/ctrl-c)
set(expected "CTRL-C\nFile: main.cpp@ Line: [0-9]+\nException: outside\nError Code 65536 \\(ERR_USER\\)\nhook 1, received 40\n")
if(NOT run_output MATCHES "^${expected}$")
  message(FATAL_ERROR "unexpected output of qor_outside:\n${run_output}\n${run_error}")
endif()
# Under an emulator the scenario test skips: an emulated program cannot
# start itself again.
if(EMULATOR)
  set(passed "\\[  PASSED  \\] 3 tests.*\\[  SKIPPED \\] 1 test")
else()
  set(passed "\\[  PASSED  \\] 4 tests")
endif()
foreach(program qor_outside_gtest_last qor_outside_gtest_first)
  run(${EMULATOR} ${bin}/${program})
  if(NOT run_output MATCHES "${passed}" OR run_output MATCHES "FAILED")
    message(FATAL_ERROR "unexpected output of ${program}:\n${run_output}\n${run_error}")
  endif()
endforeach()
# The lost update: found by the detector, ExploreAll and random; its
# locked twin passes. Not under an emulator (no scenarios there) nor in a
# build that links a sanitizer (nothing instrumented there).
if(NOT EMULATOR AND NOT CXX_FLAGS MATCHES "-fsanitize=")
  run(${bin}/qor_outside_races)
  if(NOT run_output MATCHES "\\[  PASSED  \\] 3 tests" OR run_output MATCHES "FAILED")
    message(FATAL_ERROR "unexpected output of qor_outside_races:\n${run_output}\n${run_error}")
  endif()
  list(APPEND programs qor_outside_races)
endif()
message("outside project (${MODE}) built and ran against ${prefix}: ${programs}")
