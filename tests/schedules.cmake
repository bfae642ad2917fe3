# The library's tests, and the example's, once more under the one-CPU
# modes of the stand-in (label schedule): each library test program under
# QOR_HOSTED_SCHEDULE=platform with virtual time, and under random:N for
# QOR_SCHEDULE_RUNS values of N; the example's end-to-end tests under
# platform with virtual time.
if(CMAKE_CROSSCOMPILING)
  set(runs 10) # under an emulator a run costs ten times as much
else()
  set(runs 100)
endif()
set(QOR_SCHEDULE_RUNS ${runs} CACHE STRING "Runs of each library test program under QOR_HOSTED_SCHEDULE=random:N")

file(GLOB library_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
foreach(source ${library_tests})
  get_filename_component(name ${source} NAME_WE)
  if(name STREQUAL "record_sizes_test")
    continue() # layout only: nothing runs that a schedule could change
  endif()
  add_test(NAME schedule.platform.${name} COMMAND qor_${name})
  set_tests_properties(schedule.platform.${name} PROPERTIES
    ENVIRONMENT "QOR_HOSTED_SCHEDULE=platform;QOR_HOSTED_TIME=virtual" LABELS schedule TIMEOUT 300)
  add_test(NAME schedule.random.${name}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/under_schedules.sh 1 ${QOR_SCHEDULE_RUNS}
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:qor_${name}>)
  set_tests_properties(schedule.random.${name} PROPERTIES
    ENVIRONMENT "QOR_HOSTED_TIME=virtual" LABELS schedule TIMEOUT 1200)
endforeach()

if(TARGET qor_example_e2e)
  add_test(NAME schedule.platform.example COMMAND qor_example_e2e)
  set_tests_properties(schedule.platform.example PROPERTIES
    ENVIRONMENT "QOR_HOSTED_SCHEDULE=platform;QOR_HOSTED_TIME=virtual" LABELS "schedule;example" TIMEOUT 600)
endif()
