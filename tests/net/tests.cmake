# The cipher is checked against nettle's AES, linked into the tests only.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
target_link_libraries(tests_net PRIVATE PkgConfig::NETTLE)

# The socket, HTTP worker and download tests, and the machine's HTTP natives with their
# completions, once more under ThreadSanitizer (make test-tsan): a program of their own over the
# machine's libraries and below (the platform's settings parser for the machine's table sizes),
# so that the rest is not built.
if(CORVELLO_TSAN)
  add_executable(tsan_net
    ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exclusive_task_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/vm/http_natives_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/loopback_server.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
  target_include_directories(tsan_net PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tsan_net PRIVATE CORVELLO_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(tsan_net PRIVATE corvello_platform corvello_vm corvello_net GTest::gtest_main Threads::Threads)
  add_dependencies(tsan_net package_fixture_vm_natives)
  add_test(NAME tsan_net COMMAND tsan_net --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
