# Seeds for the text fuzz targets: the text fixture's files, built now so that the fuzz folder
# (configured after this one) finds them.
if(CORVELLO_FUZZ)
  foreach(target text_table text_constants)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pkgtool.py
              ${PROJECT_SOURCE_DIR}/tests/fixtures/text_table/manifest.json
              -o ${CMAKE_BINARY_DIR}/fuzz-seeds/${target}
      RESULT_VARIABLE seed_result OUTPUT_QUIET ERROR_QUIET)
  endforeach()
endif()
