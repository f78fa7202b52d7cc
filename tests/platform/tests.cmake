# The text-input dialog on a real SDL window, under a virtual X server of its own
# (tools/with_xvfb.py). Leak detection is off for this run only: the desktop's libraries that
# SDL loads (D-Bus, the X and GL drivers) keep allocations past the end of the process. The
# headless suites check the dialog's own code with leak detection on. Twenty rounds under the one
# server, each window closing before the next opens (make test-xvfb-rounds runs 100); --timeout
# bounds a hung round, TIMEOUT leaves room for the 100; both far beyond what a machine whose cores
# are all busy takes.
find_program(CORVELLO_XVFB Xvfb)
if(CORVELLO_XVFB)
  add_test(NAME platform_text_input_xvfb
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/with_xvfb.py --xvfb ${CORVELLO_XVFB} --screen 800x600x24
            --rounds 20 --timeout 600 -- $<TARGET_FILE:tests_platform> --gtest_filter=TextInputSdl.* --gtest_brief=1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(platform_text_input_xvfb PROPERTIES
    ENVIRONMENT "CORVELLO_SDL_TESTS=1;TZ=UTC;LC_ALL=C;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
    LABELS xvfb TIMEOUT 3600)
endif()
