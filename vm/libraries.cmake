# The id table of the natives (names, stack effects, families) and the dispatch of their bodies
# are generated from the native list.
set(vm_tool_dir ${PROJECT_SOURCE_DIR}/tools/classasm)
set(vm_native_table ${CMAKE_BINARY_DIR}/generated/vm/native_table.h ${CMAKE_BINARY_DIR}/generated/vm/native_bodies.inc)
add_custom_command(
  OUTPUT ${vm_native_table}
  COMMAND ${Python3_EXECUTABLE} ${vm_tool_dir}/natives.py --header ${CMAKE_BINARY_DIR}/generated/vm/native_table.h
    --bodies ${CMAKE_BINARY_DIR}/generated/vm/native_bodies.inc
  DEPENDS ${vm_tool_dir}/natives.txt ${vm_tool_dir}/natives.py
  COMMENT "Generating the native id table"
  VERBATIM)
add_custom_target(vm_native_table DEPENDS ${vm_native_table})
add_dependencies(corvello_vm vm_native_table)
target_sources(corvello_vm PRIVATE ${vm_native_table})
target_include_directories(corvello_vm PUBLIC ${CMAKE_BINARY_DIR}/generated)

# The opcode enum, the operands and stack effects, and the interpreter's dispatch (its entries,
# label table and handler instances) are generated from the opcode table.
set(vm_opcode_outputs ${CMAKE_BINARY_DIR}/generated/vm/opcode_table.h ${CMAKE_BINARY_DIR}/generated/vm/opcode_labels.inc
  ${CMAKE_BINARY_DIR}/generated/vm/opcode_handlers.inc)
add_custom_command(
  OUTPUT ${vm_opcode_outputs}
  COMMAND ${Python3_EXECUTABLE} ${vm_tool_dir}/opcodes.py --header ${CMAKE_BINARY_DIR}/generated/vm/opcode_table.h
    --labels ${CMAKE_BINARY_DIR}/generated/vm/opcode_labels.inc
    --handlers ${CMAKE_BINARY_DIR}/generated/vm/opcode_handlers.inc
  DEPENDS ${vm_tool_dir}/opcodes.txt ${vm_tool_dir}/opcodes.py ${vm_tool_dir}/table.py
  COMMENT "Generating the opcode tables"
  VERBATIM)
add_custom_target(vm_opcode_table DEPENDS ${vm_opcode_outputs})
add_dependencies(corvello_vm vm_opcode_table)
target_sources(corvello_vm PRIVATE ${vm_opcode_outputs})

