# Installation, included by the top-level CMakeLists.txt.
#
# cmake --install puts in place:
#   include/qor/*.h                      the library's headers
#   lib/libqor++.a                       the library
#   lib/libqor_hosted.a, include/...     with the stand-in: its library, the
#                                        platform's headers it supplies and
#                                        its test API (include/hosted/)
#   lib/qor++/console/...                the stand-in's console, when built
#   bin/qor-break                        the stand-in's break command, when built
#   lib/cmake/qor++/                     the CMake package qor++
#   lib/pkgconfig/qor++.pc               the pkg-config file
#
# Another project then writes
#   find_package(qor++ CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE qor++::qor++)   # brings the stand-in along
#   target_link_libraries(app PRIVATE qor++::qor_hosted_console)  # the console, if wanted
# or builds with $(pkg-config --cflags --libs qor++).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qor++)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qor DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS qor++ EXPORT qorppTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(qor_pc_libs "-lqor++")
if(QOR_HOSTED)
  install(TARGETS qor_hosted EXPORT qorppTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/hosted/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(TARGET qor_hosted_console)
    install(TARGETS qor_hosted_console EXPORT qorppTargets
      OBJECTS DESTINATION ${CMAKE_INSTALL_LIBDIR}/qor++/console)
  endif()
  if(TARGET qor-break)
    install(TARGETS qor-break RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # Every program of the stand-in has its main wrapped by the start-up.
  string(APPEND qor_pc_libs " -lqor_hosted -Wl,--wrap=main -pthread")
endif()

install(EXPORT qorppTargets
  NAMESPACE qor++::
  FILE qor++Targets.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR})

set(qor_config ${PROJECT_BINARY_DIR}/qor++Config.cmake)
file(CONFIGURE OUTPUT ${qor_config} @ONLY CONTENT [[
# The CMake package of qor++: the target qor++::qor++ (libqor++.a and its
# headers), which brings the hosted stand-in along where it was built with
# it (qor++::qor_hosted; the console as qor++::qor_hosted_console).
include(CMakeFindDependencyMacro)
if(@QOR_HOSTED@)
  find_dependency(Threads)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/qor++Targets.cmake")
]])
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qor++ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${qor_config} ${PROJECT_BINARY_DIR}/qor++ConfigVersion.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR})

# The pkg-config file finds its prefix from its own place, so the tree can
# be installed under any prefix (cmake --install --prefix ...).
file(RELATIVE_PATH qor_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qor_pc_to_prefix "${qor_pc_to_prefix}")
set(qor_pc ${PROJECT_BINARY_DIR}/qor++.pc)
file(CONFIGURE OUTPUT ${qor_pc} @ONLY CONTENT [[
prefix=${pcfiledir}/@qor_pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: qor++
Description: @PROJECT_DESCRIPTION@
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} @qor_pc_libs@
]])
install(FILES ${qor_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed package, used from outside: installs this build into a
# fresh prefix, then builds and runs a small project against it, once with
# find_package and once with pkg-config.
if(QOR_BUILD_TESTS AND QOR_HOSTED)
  foreach(mode cmake pkgconfig)
    add_test(NAME qor_install_${mode}
      COMMAND ${CMAKE_COMMAND}
        -DMODE=${mode}
        -DBUILD_DIR=${PROJECT_BINARY_DIR}
        -DPROJECT_DIR=${PROJECT_SOURCE_DIR}/tests/install/project
        -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test-${mode}
        -DGENERATOR=${CMAKE_GENERATOR}
        -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DCXX=${CMAKE_CXX_COMPILER}
        -DCXX_FLAGS=${CMAKE_CXX_FLAGS}
        -DLINK_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
        -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
        -P ${PROJECT_SOURCE_DIR}/tests/install/run_install_test.cmake)
    set_tests_properties(qor_install_${mode} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()
