# The reference PNG decoder for screenshot checks in the shared test helpers.
if(NOT TARGET PkgConfig::TESTPNG)
  pkg_check_modules(TESTPNG REQUIRED IMPORTED_TARGET libpng)
  target_link_libraries(corvello_test_support PUBLIC PkgConfig::TESTPNG)
endif()

# The real window, on a virtual X server of its own (tools/with_xvfb.py: the server picks a free
# display itself, so tests that start one at the same moment never collide). Five rounds under
# the one server, each run's window closing before the next opens (make test-xvfb-rounds runs
# 100); --timeout bounds a hung round, TIMEOUT leaves room for the 100. Both only end a broken
# run: a round takes a minute and more when every core of the machine is busy.
find_program(CORVELLO_XVFB Xvfb)
if(CORVELLO_XVFB)
  add_test(NAME app_window
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/with_xvfb.py --xvfb ${CORVELLO_XVFB} --screen 1024x768x24
            --rounds 5 --timeout 1200 -- $<TARGET_FILE:tests_app> --gtest_brief=1 --gtest_filter=WindowTest.*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(app_window PROPERTIES
    ENVIRONMENT "TZ=UTC;LC_ALL=C;SDL_AUDIODRIVER=dummy;CORVELLO_XVFB=1"
    LABELS xvfb TIMEOUT 7200)
else()
  add_test(NAME app_window COMMAND ${CMAKE_COMMAND} -E echo "app_window skipped: Xvfb is not installed (scripts/install-deps installs it)")
  set_tests_properties(app_window PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endif()

# The demo package for the whole-program demo test.
target_compile_definitions(tests_app PRIVATE CORVELLO_DEMO_DIR="${CMAKE_BINARY_DIR}/demo")
add_dependencies(tests_app package_demo)

# The HTTP program test assembles its package for the port its server got.
target_compile_definitions(tests_app PRIVATE CORVELLO_PYTHON="${Python3_EXECUTABLE}")

# The demo's long random session is its own ctest entry, so that it runs beside the others.
add_test(NAME app_demo_soak
  COMMAND tests_app --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter=DemoSoakTest.DISABLED_*
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(app_demo_soak PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C;SDL_AUDIODRIVER=dummy" TIMEOUT 3600)

# The demo session and the network fixture a few times on the virtual clock: the same
# screenshots, sound captures and exit status every time (tools/repeat_runs.py --runs 20 for
# a longer look).
add_test(NAME app_repeat_runs
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/repeat_runs.py --build ${CMAKE_BINARY_DIR} --runs 3
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(app_repeat_runs PROPERTIES ENVIRONMENT "TZ=UTC;LC_ALL=C;SDL_AUDIODRIVER=dummy" TIMEOUT 600)

# The demo session with one allocation failed a run (tools/fail_allocations.py; without
# --sample it fails every allocation of the session in turn). The failing library stands in
# for the allocator, which the sanitizers replace: only the builds without them have it.
if(NOT CORVELLO_SANITIZE AND NOT CORVELLO_TSAN AND NOT CORVELLO_FUZZ)
  add_library(corvello_fail_alloc MODULE ${PROJECT_SOURCE_DIR}/tests/support/fail_nth_alloc.c)
  target_link_libraries(corvello_fail_alloc PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(corvello_fail_alloc PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  add_dependencies(tests_app corvello_fail_alloc)
  add_test(NAME app_failed_allocations
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/fail_allocations.py --build ${CMAKE_BINARY_DIR}
            --preload $<TARGET_FILE:corvello_fail_alloc> --sample 150 --jobs 3
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(app_failed_allocations PROPERTIES TIMEOUT 1200)
else()
  add_test(NAME app_failed_allocations
    COMMAND ${CMAKE_COMMAND} -E echo "app_failed_allocations skipped: the sanitizers replace the allocator it fails")
  set_tests_properties(app_failed_allocations PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endif()
