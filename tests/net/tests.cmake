# The cipher is checked against nettle's AES, linked into the tests only.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
target_link_libraries(tests_net PRIVATE PkgConfig::NETTLE)
