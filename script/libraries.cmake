# The handlers' declarations, the dispatch of the commands (code -> handler, each multiplexer's
# sub-command -> handler, and the fast loop's inline set) and their names are generated from the
# command table.
set(script_tool_dir ${PROJECT_SOURCE_DIR}/tools/scriptasm)
set(script_generated ${CMAKE_BINARY_DIR}/generated/script)
set(script_dispatch ${script_generated}/command_handlers.h ${script_generated}/command_dispatch.inc
  ${script_generated}/inline_targets.inc ${script_generated}/command_info.h ${script_generated}/command_subs.cpp)
add_custom_command(
  OUTPUT ${script_dispatch}
  COMMAND ${Python3_EXECUTABLE} ${script_tool_dir}/gen_cpp.py
    --handlers ${script_generated}/command_handlers.h --dispatch ${script_generated}/command_dispatch.inc
    --targets ${script_generated}/inline_targets.inc --info ${script_generated}/command_info.h --subs ${script_generated}/command_subs.cpp
  DEPENDS ${script_tool_dir}/commands.txt ${script_tool_dir}/gen_cpp.py ${script_tool_dir}/table.py
  COMMENT "Generating the script command dispatch"
  VERBATIM)
target_sources(corvello_script PRIVATE ${script_dispatch})
target_include_directories(corvello_script PUBLIC ${CMAKE_BINARY_DIR}/generated)

