# Seeds for the scene's fuzz targets, built now so that the fuzz folder (configured after this
# one) finds them: the sprite-set fixture (object sets and .rls files), the level fixture and
# the text fixture.
if(CORVELLO_FUZZ)
  foreach(pair "object_set:sprite_sets" "rle_sprite_set:sprite_sets" "level:level_files"
               "text_table:text_table" "text_constants:text_table")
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
