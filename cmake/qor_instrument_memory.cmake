# qor_instrument_memory(<target>): compiles the target's own sources with
# the compiler's load and store instrumentation and links it against the
# stand-in's entry points (qor++::memory), so that under the one-CPU
# schedules (QOR_HOSTED_SCHEDULE random, pct, systematic) every access to
# memory that tasks share is a switch point and the race detector sees it
# (docs/schedules.md). Nothing else of the program is instrumented: the
# stand-in never, the library only where it is itself compiled so.
#
# The instrumentation is ThreadSanitizer's (-fsanitize=thread) at compile
# time only: the link gets no -fsanitize, so no sanitizer runtime comes
# in, and the stand-in's definitions of the entry points (__tsan_read4,
# __tsan_write8, ...) take its place. GCC 12 and Clang 14 (Debian's) both
# emit the same calls; any GCC from 4.8 or Clang from 3.2 does.
#
# In a build that links a sanitizer already (-fsanitize= in the flags, as
# the presets asan and tsan do) the function does nothing but say so: a
# sanitizer's runtime owns those entry points there, and AddressSanitizer
# and ThreadSanitizer cannot be combined. The target's property
# QOR_MEMORY_INSTRUMENTED tells which happened (TRUE or FALSE).
function(qor_instrument_memory target)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}")
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(link_options ${target} LINK_OPTIONS)
  if("${flags} ${options} ${link_options}" MATCHES "-fsanitize=")
    message(STATUS "qor_instrument_memory(${target}): not instrumented, the build links a sanitizer")
    set_target_properties(${target} PROPERTIES QOR_MEMORY_INSTRUMENTED FALSE)
    return()
  endif()
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=thread>)
  if(TARGET qor++::memory)
    target_link_libraries(${target} PRIVATE qor++::memory)
  else()
    target_link_libraries(${target} PRIVATE qor_hosted_memory)
  endif()
  set_target_properties(${target} PROPERTIES QOR_MEMORY_INSTRUMENTED TRUE)
endfunction()
