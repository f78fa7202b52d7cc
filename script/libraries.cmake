# The decoders of the commands that have no handler yet are generated from the command table.
set(script_tool_dir ${PROJECT_SOURCE_DIR}/tools/scriptasm)
set(script_skipper ${CMAKE_BINARY_DIR}/generated/script/skip_commands.inc)
add_custom_command(
  OUTPUT ${script_skipper}
  COMMAND ${Python3_EXECUTABLE} ${script_tool_dir}/gen_cpp.py --skipper ${script_skipper}
  DEPENDS ${script_tool_dir}/commands.txt ${script_tool_dir}/gen_cpp.py ${script_tool_dir}/table.py
  COMMENT "Generating the script command decoders"
  VERBATIM)
target_sources(corvello_script PRIVATE ${script_skipper})
target_include_directories(corvello_script PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The command names of the trace come from the same table.
set(script_names ${CMAKE_BINARY_DIR}/generated/script/command_names.inc)
add_custom_command(
  OUTPUT ${script_names}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_command_names.py --script ${script_names}
  DEPENDS ${script_tool_dir}/commands.txt ${script_tool_dir}/table.py ${PROJECT_SOURCE_DIR}/tools/gen_command_names.py
          ${PROJECT_SOURCE_DIR}/tools/classasm/table.py
  COMMENT "Generating the script command names"
  VERBATIM)
target_sources(corvello_script PRIVATE ${script_names})
