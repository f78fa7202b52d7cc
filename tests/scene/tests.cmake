# Seeds for the sprite fuzz targets: the sprite-set fixture (object sets and .rls files), built
# now so that the fuzz folder (configured after this one) finds it.
if(CORVELLO_FUZZ)
  foreach(target object_set rle_sprite_set)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pkgtool.py
              ${PROJECT_SOURCE_DIR}/tests/fixtures/sprite_sets/manifest.json
              -o ${CMAKE_BINARY_DIR}/fuzz-seeds/${target}
      RESULT_VARIABLE seed_result OUTPUT_QUIET ERROR_QUIET)
  endforeach()
endif()
