# The text-input dialog on a real SDL window, under a virtual X server. Leak detection is off
# for this run only: the desktop's libraries that SDL loads (D-Bus, the X and GL drivers) keep
# allocations past the end of the process. The headless suites check the dialog's own code
# with leak detection on.
find_program(CORVELLO_XVFB_RUN xvfb-run)
if(CORVELLO_XVFB_RUN)
  add_test(NAME platform_text_input_xvfb
    COMMAND ${CORVELLO_XVFB_RUN} -a -s "-screen 0 800x600x24"
            $<TARGET_FILE:tests_platform> --gtest_filter=TextInputSdl.* --gtest_brief=1
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(platform_text_input_xvfb PROPERTIES
    ENVIRONMENT "CORVELLO_SDL_TESTS=1;TZ=UTC;LC_ALL=C;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
    TIMEOUT 120)
endif()
