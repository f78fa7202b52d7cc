# Helpers shared by the folders' CMake files.

set(CORVELLO_ENGINE_LIBRARIES "")

# The host boundary of an engine target (cmake/boundary): the C library's file, process and
# console calls name their host replacement and fail to compile, and the system headers a
# standard header does not need (POSIX, sockets, dlopen, SDL2, FreeType, fontconfig, libjpeg,
# libpng; zlib outside core/, graphics/ and net/) stop with an #error. tests/boundary proves both.
set(CORVELLO_BOUNDARY_DIR ${CMAKE_CURRENT_LIST_DIR}/boundary)
set(CORVELLO_BOUNDARY_FLAGS
  -include ${CORVELLO_BOUNDARY_DIR}/host_boundary.h -Werror=deprecated-declarations)
function(corvello_engine_boundary target)
  target_include_directories(${target} BEFORE PRIVATE ${CORVELLO_BOUNDARY_DIR}/blocked)
  target_compile_options(${target} PRIVATE ${CORVELLO_BOUNDARY_FLAGS})
endfunction()

# One static library per engine folder, from every .cpp below it, linked to the layers below
# it (named after the folder). Engine folders see the project root and the host headers, never a
# system library's headers: a stray SDL, POSIX or FreeType include fails to compile.
function(corvello_engine_library layer)
  set(below ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(corvello_${layer} STATIC ${sources})
  target_include_directories(corvello_${layer} PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(lower ${below})
    if(TARGET corvello_${lower})
      target_link_libraries(corvello_${layer} PUBLIC corvello_${lower})
    endif()
  endforeach()
  target_link_libraries(corvello_${layer} PUBLIC corvello_host Threads::Threads)
  corvello_engine_boundary(corvello_${layer})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${layer}/libraries.cmake)
    include(${PROJECT_SOURCE_DIR}/${layer}/libraries.cmake)
  endif()
  set(CORVELLO_ENGINE_LIBRARIES ${CORVELLO_ENGINE_LIBRARIES} corvello_${layer} PARENT_SCOPE)
endfunction()

# Layers only call down, so each library names the ones below it and programs link the whole
# engine through them, highest layer first.
function(corvello_engine_group)
  add_library(corvello_engine INTERFACE)
  # Highest first, so that a static link resolves every call downwards in one pass.
  set(libraries ${CORVELLO_ENGINE_LIBRARIES})
  list(REVERSE libraries)
  target_link_libraries(corvello_engine INTERFACE ${libraries})
  target_include_directories(corvello_engine INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(corvello_engine INTERFACE corvello_host)
endfunction()

# Builds a package folder from a readable manifest with tools/pkgtool.py at build time.
# The folder lands in ${CMAKE_BINARY_DIR}/fixtures/<name>; the target fixture_<name> makes it.
function(corvello_package name manifest outdir)
  file(GLOB_RECURSE tool_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.py
    ${PROJECT_SOURCE_DIR}/tools/scriptasm/commands.txt
    ${PROJECT_SOURCE_DIR}/tools/classasm/opcodes.txt
    ${PROJECT_SOURCE_DIR}/tools/classasm/natives.txt)
  get_filename_component(manifest_dir ${manifest} DIRECTORY)
  file(GLOB_RECURSE manifest_inputs CONFIGURE_DEPENDS ${manifest_dir}/*)
  add_custom_command(
    OUTPUT ${outdir}/.stamp
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pkgtool.py ${manifest} -o ${outdir}
    COMMAND ${CMAKE_COMMAND} -E touch ${outdir}/.stamp
    DEPENDS ${manifest} ${tool_sources} ${manifest_inputs}
    COMMENT "Building package ${name}"
    VERBATIM)
  add_custom_target(package_${name} DEPENDS ${outdir}/.stamp)
endfunction()
