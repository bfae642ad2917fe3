# The checks that stand in for a build on the platform itself:
# - PlatformSources: the library's and the example's sources include only
#   platform headers and the standard library and call the system only
#   through IExec, IDOS, IUtility, IIntuition and ITimer;
# - PlatformBuildOnPaper: the platform's toolchain file configures a
#   QOR_HOSTED=OFF build that compiles libqor++.a and the example against
#   the platform's headers alone (with Debian's PowerPC compiler in place
#   of the platform's), once per machine: only in the plain host build.
# - Layers: the stand-in's areas include, call and name only the areas
#   their "May use" lines allow, nothing includes in a knot, and
#   hosted/README.md's table of layers matches (tests/layers_test.py,
#   which also reads the objects of this build).
# Python 3 was looked for by tests/CMakeLists.txt.
add_test(NAME PlatformSources.Checker
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/platform_sources_test.py --self-test)
add_test(NAME PlatformSources.LibraryAndExample
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/platform_sources_test.py ${PROJECT_SOURCE_DIR})
add_test(NAME Layers.Checker
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/layers_test.py --self-test)
add_test(NAME Layers.AreasIncludeDownwards
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/layers_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# The check cannot pass on nothing: on a folder without areas it fails
# (Layers.Checker also holds it to its message, and to failing on a
# missing folder and on unknown arguments).
set(qor_layers_empty ${CMAKE_CURRENT_BINARY_DIR}/layers_empty)
file(MAKE_DIRECTORY ${qor_layers_empty})
add_test(NAME Layers.FailsOnAFolderWithoutAreas
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/layers_test.py ${qor_layers_empty})
set_tests_properties(Layers.FailsOnAFolderWithoutAreas PROPERTIES WILL_FAIL TRUE)
set_tests_properties(PlatformSources.Checker PlatformSources.LibraryAndExample Layers.Checker
                     Layers.AreasIncludeDownwards Layers.FailsOnAFolderWithoutAreas PROPERTIES LABELS unit)

find_program(QOR_POWERPC_GXX powerpc-linux-gnu-g++)
if(NOT CMAKE_CROSSCOMPILING AND QOR_POWERPC_GXX AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  add_test(NAME PlatformSources.BuildOnPaper
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/platform_sources_test.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/platform_build)
  set_tests_properties(PlatformSources.BuildOnPaper PROPERTIES TIMEOUT 300 LABELS unit)
endif()
