# Seeds for the level fuzz target: the level fixture's files, built now so that the fuzz folder
# (configured after this one) finds them.
if(CORVELLO_FUZZ)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/pkgtool.py
            ${PROJECT_SOURCE_DIR}/tests/fixtures/level_files/manifest.json
            -o ${CMAKE_BINARY_DIR}/fuzz-seeds/level
    RESULT_VARIABLE seed_result OUTPUT_QUIET ERROR_QUIET)
endif()
