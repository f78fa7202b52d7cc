# The reference PNG decoder for screenshot checks in the shared test helpers.
if(NOT TARGET PkgConfig::TESTPNG)
  pkg_check_modules(TESTPNG REQUIRED IMPORTED_TARGET libpng)
  target_link_libraries(corvello_test_support PUBLIC PkgConfig::TESTPNG)
endif()
