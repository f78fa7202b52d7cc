# Seeds for the sprite, text and level fuzz targets: the sprite-set, text and level fixtures,
# built now so that the fuzz folder (configured after this one) finds them.
if(CORVELLO_FUZZ)
  foreach(pair "object_set:sprite_sets" "rle_sprite_set:sprite_sets" "text_table:text_table"
               "text_constants:text_table" "level:level_files")
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 target)
    list(GET parts 1 set)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pkgtool.py
              ${PROJECT_SOURCE_DIR}/tests/fixtures/${set}/manifest.json
              -o ${CMAKE_BINARY_DIR}/fuzz-seeds/${target}
      RESULT_VARIABLE seed_result OUTPUT_QUIET ERROR_QUIET)
  endforeach()
endif()
