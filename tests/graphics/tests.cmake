# libpng is the reference the PNG reader's results are compared with (tests only).
pkg_check_modules(LIBPNG_REFERENCE REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(tests_graphics PRIVATE PkgConfig::LIBPNG_REFERENCE)

# Seeds for the image readers' fuzz targets: the generated fixture sets, built now so that the
# fuzz folder (configured after this one) finds them.
if(CORVELLO_FUZZ)
  foreach(pair "png:png_set" "gif:gif_set" "bmp:bmp_set")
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
