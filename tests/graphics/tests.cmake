# libpng is the reference the PNG reader's results are compared with (tests only).
pkg_check_modules(LIBPNG_REFERENCE REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(tests_graphics PRIVATE PkgConfig::LIBPNG_REFERENCE)
