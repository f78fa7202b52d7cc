# Audio fixtures: tones from tools/audio_fixtures.py, encoded by lame and twolame (MPEG audio), oggenc
# (Ogg Vorbis) and sox (MS ADPCM), and the WAVE matrix the script writes itself.
find_program(LAME_PROGRAM lame REQUIRED)
find_program(TWOLAME_PROGRAM twolame REQUIRED)
find_program(OGGENC_PROGRAM oggenc REQUIRED)
find_program(SOX_PROGRAM sox REQUIRED)
set(audio_fixture_dir ${CMAKE_BINARY_DIR}/fixtures/audio)
add_custom_command(
  OUTPUT ${audio_fixture_dir}/.stamp
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/audio_fixtures.py ${audio_fixture_dir}
          --lame ${LAME_PROGRAM} --twolame ${TWOLAME_PROGRAM} --oggenc ${OGGENC_PROGRAM}
          --sox ${SOX_PROGRAM}
  COMMAND ${CMAKE_COMMAND} -E touch ${audio_fixture_dir}/.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/audio_fixtures.py
  COMMENT "Making the audio fixtures"
  VERBATIM)
add_custom_target(audio_fixtures DEPENDS ${audio_fixture_dir}/.stamp)
add_dependencies(tests_audio audio_fixtures)

# The wave output's and the players' threads (play thread, device thread, UI calls) under
# ThreadSanitizer: a small program of its own, so that `make test-tsan` builds only what it runs.
# The audio device and the players under ThreadSanitizer, over the audio library built with the
# same sanitizer.
if(CORVELLO_TSAN)
  add_executable(tsan_audio
    ${CMAKE_CURRENT_LIST_DIR}/wave_output_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/audio_player_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wave_source_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(tsan_audio PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tsan_audio PRIVATE CORVELLO_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(tsan_audio PRIVATE corvello_audio GTest::gtest_main Threads::Threads)
  add_dependencies(tsan_audio audio_fixtures)
  add_test(NAME tsan_audio COMMAND tsan_audio --gtest_brief=1)
endif()

# Internet radio under ThreadSanitizer: the stream reader's receive thread, its reads and stops,
# and the player's radio playback, over the audio library built with the same sanitizer.
if(CORVELLO_TSAN)
  add_executable(tsan_radio
    ${CMAKE_CURRENT_LIST_DIR}/net_stream_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/radio_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/loopback_server.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(tsan_radio PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tsan_radio PRIVATE corvello_audio GTest::gtest_main Threads::Threads)
  target_compile_definitions(tsan_radio PRIVATE
    CORVELLO_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures"
    CORVELLO_TEST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/test-plugins")
  add_dependencies(tsan_radio audio_fixtures test_plugin_1 test_plugin_2)
  add_test(NAME tsan_radio COMMAND tsan_radio --gtest_brief=1)
endif()

# Decoder plug-ins for the plug-in host's tests (tests/audio/plugin/test_plugin.cpp), one library
# per behaviour, in a folder of their own.
set(test_plugin_dir ${CMAKE_BINARY_DIR}/test-plugins)
foreach(variant 1 2 3 4 5 6)
  add_library(test_plugin_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/test_plugin.cpp)
  target_include_directories(test_plugin_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(test_plugin_${variant} PRIVATE PLUGIN_VARIANT=${variant})
  set_target_properties(test_plugin_${variant} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${test_plugin_dir})
  add_dependencies(tests_audio test_plugin_${variant})
endforeach()
target_compile_definitions(tests_audio PRIVATE CORVELLO_TEST_PLUGIN_DIR="${test_plugin_dir}")
