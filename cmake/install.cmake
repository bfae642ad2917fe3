# Installation, included by the top-level CMakeLists.txt.
#
# cmake --install puts in place (nothing but qor/ in include/):
#   include/qor/*.h                    the library's headers and qor_version.h
#   include/qor/hosted/...             with the stand-in: the platform's headers
#                                      it supplies (exec/, dos/, ...) and its test
#                                      API (hosted/); on the include path of every
#                                      user, so that <exec/types.h> works
#   lib/libqor++.a                     the library
#   lib/libqor_hosted.a                the stand-in
#   lib/libqor_hosted_console.a        the stand-in's console, when built
#   lib/libqor_hosted_memory.a         the entry points of the load and store
#                                      instrumentation (qor_instrument_memory)
#   bin/qor-break                      the stand-in's break command, when built
#   bin/qor-trace                      the viewer of a run's trace (Python 3)
#   lib/cmake/qor++/                   the CMake package qor++
#   lib/pkgconfig/qor++.pc             the pkg-config module qor++
#   lib/pkgconfig/qor++-console.pc     the pkg-config module of the console
#   lib/pkgconfig/qor++-memory.pc      the pkg-config module of the instrumentation
#   share/doc/qor++/                   LICENSE, CHANGELOG.md, README.md, and the
#                                      docs/ pages that README.md links
#
# Another project then writes
#   find_package(qor++ CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE qor++::qor++)   # brings the stand-in along
#   target_link_libraries(app PRIVATE qor++::console) # the console, if wanted
#   qor_instrument_memory(app)                        # its memory seen by the schedules
# or builds with $(pkg-config --cflags --libs qor++) (or qor++-console), and
# for the instrumentation compiles with
# $(pkg-config --variable=instrument_cflags qor++-memory) and links with
# $(pkg-config --libs qor++-memory), never giving those flags to the link.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qor++)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/qor/qor_version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qor)
install(TARGETS qor++ EXPORT qorppTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qor++)
# Beside README.md, so that its links to docs/ lead to the pages.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qor++/docs)

# The pkg-config modules: what their Cflags and Libs add besides the
# library itself.
set(qor_pc_cflags "-I\${includedir}")
set(qor_pc_libs "-lqor++")
if(QOR_HOSTED)
  install(TARGETS qor_hosted EXPORT qorppTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/hosted/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${QOR_HOSTED_INCLUDE_SUBDIR})
  if(TARGET qor_hosted_console)
    install(TARGETS qor_hosted_console EXPORT qorppTargets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(TARGETS qor_hosted_memory EXPORT qorppTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/qor_instrument_memory.cmake DESTINATION ${QOR_INSTALL_CMAKEDIR})
  if(TARGET qor-break)
    install(TARGETS qor-break RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  if(TARGET qor-trace)
    get_target_property(qor_trace_file qor-trace QOR_TRACE_FILE)
    install(PROGRAMS ${qor_trace_file} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  string(APPEND qor_pc_cflags " -I\${includedir}/${QOR_HOSTED_INCLUDE_SUBDIR}")
  # The start-up is named to the linker, as by the CMake target.
  string(APPEND qor_pc_libs " -lqor_hosted -Wl,--undefined=${QOR_HOSTED_STARTUP_SYMBOL} -pthread")
endif()

install(EXPORT qorppTargets
  NAMESPACE qor++::
  FILE qor++Targets.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR})

set(qor_config ${PROJECT_BINARY_DIR}/qor++Config.cmake)
file(CONFIGURE OUTPUT ${qor_config} @ONLY CONTENT [[
# The CMake package of qor++: the target qor++::qor++ (libqor++.a and its
# headers), which brings the hosted stand-in along where it was built with
# it (qor++::qor_hosted; the console as qor++::console).
include(CMakeFindDependencyMacro)
if(@QOR_HOSTED@)
  find_dependency(Threads)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/qor++Targets.cmake")
if(@QOR_HOSTED@)
  include("${CMAKE_CURRENT_LIST_DIR}/qor_instrument_memory.cmake")
endif()
]])
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qor++ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${qor_config} ${PROJECT_BINARY_DIR}/qor++ConfigVersion.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR})

# The pkg-config files find their prefix from their own place, so the tree
# can be installed under any prefix (cmake --install --prefix ...).
file(RELATIVE_PATH qor_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qor_pc_to_prefix "${qor_pc_to_prefix}")
set(qor_pc_head [[
prefix=${pcfiledir}/@qor_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
]])
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qor++.pc @ONLY CONTENT "${qor_pc_head}
Name: qor++
Description: @PROJECT_DESCRIPTION@
Version: @PROJECT_VERSION@
Cflags: @qor_pc_cflags@
Libs: -L\${libdir} @qor_pc_libs@
")
install(FILES ${PROJECT_BINARY_DIR}/qor++.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(QOR_HOSTED)
  # The instrumentation's flags are a variable, not Cflags: given to a
  # link, -fsanitize=thread would bring ThreadSanitizer's runtime in.
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qor++-memory.pc @ONLY CONTENT "${qor_pc_head}instrument_cflags=-fsanitize=thread

Name: qor++-memory
Description: qor++'s hosted stand-in sees a program's own loads and stores: compile its units with instrument_cflags, link this
Version: @PROJECT_VERSION@
Requires: qor++ = @PROJECT_VERSION@
Libs: -L\${libdir} -lqor_hosted_memory${QOR_MEMORY_PC_LIBS}
")
  install(FILES ${PROJECT_BINARY_DIR}/qor++-memory.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
if(TARGET qor_hosted_console)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qor++-console.pc @ONLY CONTENT "${qor_pc_head}
Name: qor++-console
Description: qor++'s hosted console: the break keys CTRL-C to CTRL-F at a terminal, through a pipe and by signal
Version: @PROJECT_VERSION@
Requires: qor++ = @PROJECT_VERSION@
Libs: -L\${libdir} -lqor_hosted_console -Wl,--undefined=@QOR_HOSTED_CONSOLE_SYMBOL@
")
  install(FILES ${PROJECT_BINARY_DIR}/qor++-console.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
