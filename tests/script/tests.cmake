# The decode test runs every row of the command table: its cases are generated from the table.
set(script_tool_dir ${PROJECT_SOURCE_DIR}/tools/scriptasm)
set(script_cases ${CMAKE_BINARY_DIR}/generated/tests/script/decode_cases.inc)
add_custom_command(
  OUTPUT ${script_cases}
  COMMAND ${Python3_EXECUTABLE} ${script_tool_dir}/gen_cpp.py --cases ${script_cases}
  DEPENDS ${script_tool_dir}/commands.txt ${script_tool_dir}/gen_cpp.py ${script_tool_dir}/table.py
          ${script_tool_dir}/cases.py ${script_tool_dir}/asm.py ${script_tool_dir}/fontcodes.py
          ${script_tool_dir}/modfile.py
  COMMENT "Generating the script decode cases"
  VERBATIM)
target_sources(tests_script PRIVATE ${script_cases})
target_include_directories(tests_script PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The sound commands play the audio fixtures on a real player.
add_dependencies(tests_script audio_fixtures)
