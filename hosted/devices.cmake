# timer.device, intuition's requester, the console and the break command.
# Included by hosted/CMakeLists.txt.

target_sources(qor_hosted PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/timer_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/timer_device_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/timer_device_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/format_fill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/requester.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/requester_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/requester_terminal.cpp)

# The console: a program takes it by linking this library besides
# qor_hosted (see include/hosted/console.h); installed as qor++::console
# and the pkg-config module qor++-console. Nothing in a program names the
# console either: the start-up finds it through weak references, and the
# linker is told to take it from the archive (ConsoleStart, by its C++
# name).
add_library(qor_hosted_console STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/console_breaks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/console_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/console_signals.cpp)
add_library(qor++::console ALIAS qor_hosted_console)
set_target_properties(qor_hosted_console PROPERTIES EXPORT_NAME console)
target_link_libraries(qor_hosted_console PUBLIC qor_hosted)
set(QOR_HOSTED_CONSOLE_SYMBOL _ZN6hosted6detail12ConsoleStartEv CACHE INTERNAL "The console's anchor symbol")
target_link_options(qor_hosted_console INTERFACE "LINKER:--undefined=${QOR_HOSTED_CONSOLE_SYMBOL}")
qor_warnings(qor_hosted_console)

# qor-break PID c|d|e|f: a break for a running program, from another shell.
add_executable(qor-break ${CMAKE_CURRENT_LIST_DIR}/tools/qor_break.cpp)
# The generated <qor/qor_version.h> of this build gives its version.
target_include_directories(qor-break PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include ${PROJECT_BINARY_DIR}/include)
set_target_properties(qor-break PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/hosted)
qor_warnings(qor-break)
