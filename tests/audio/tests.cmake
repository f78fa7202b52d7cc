# MPEG audio fixtures: tones from tools/audio_fixtures.py, encoded by lame and twolame.
find_program(LAME_PROGRAM lame REQUIRED)
find_program(TWOLAME_PROGRAM twolame REQUIRED)
set(audio_fixture_dir ${CMAKE_BINARY_DIR}/fixtures/audio)
add_custom_command(
  OUTPUT ${audio_fixture_dir}/.stamp
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/audio_fixtures.py ${audio_fixture_dir}
          --lame ${LAME_PROGRAM} --twolame ${TWOLAME_PROGRAM}
  COMMAND ${CMAKE_COMMAND} -E touch ${audio_fixture_dir}/.stamp
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/audio_fixtures.py
  COMMENT "Making the audio fixtures"
  VERBATIM)
add_custom_target(audio_fixtures DEPENDS ${audio_fixture_dir}/.stamp)
add_dependencies(tests_audio audio_fixtures)
