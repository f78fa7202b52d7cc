# The host boundary (cmake/boundary). Each stray file is compiled the way an engine target
# compiles its sources, and the test passes only when the compiler stops it with the boundary's
# message; the include check lists system headers included anywhere in the engine folders.
set(boundary_compile
  ${CMAKE_CXX_COMPILER} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -fsyntax-only
  -I${CORVELLO_BOUNDARY_DIR}/blocked -I${PROJECT_SOURCE_DIR} ${CORVELLO_BOUNDARY_FLAGS})

add_test(NAME boundary_stray_include
  COMMAND ${boundary_compile} ${CMAKE_CURRENT_LIST_DIR}/stray_include.cpp)
set_tests_properties(boundary_stray_include PROPERTIES
  PASS_REGULAR_EXPRESSION "<unistd.h> is not for engine code")

add_test(NAME boundary_stray_call
  COMMAND ${boundary_compile} ${CMAKE_CURRENT_LIST_DIR}/stray_call.cpp)
set_tests_properties(boundary_stray_call PROPERTIES
  PASS_REGULAR_EXPRESSION "is deprecated: engine files: use CEngineFile")

# The engine folders include nothing beyond the C++ standard library and their declared libraries.
add_test(NAME boundary_includes
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_includes.py ${PROJECT_SOURCE_DIR})
# ...and the check does notice one (the stray file above).
add_test(NAME boundary_includes_found
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_includes.py ${PROJECT_SOURCE_DIR}/tests boundary)
set_tests_properties(boundary_includes_found PROPERTIES
  PASS_REGULAR_EXPRESSION "boundary/stray_include.cpp:[0-9]+: <unistd.h>")
