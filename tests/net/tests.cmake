# The cipher is checked against nettle's AES, linked into the tests only.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
target_link_libraries(tests_net PRIVATE PkgConfig::NETTLE)

# The socket, HTTP worker and download tests once more under ThreadSanitizer (make test-tsan): a
# program of their own over the net and core libraries, so that only those are built.
if(CORVELLO_TSAN)
  add_executable(tsan_net
    ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_worker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exclusive_task_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/loopback_server.cpp)
  target_include_directories(tsan_net PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(tsan_net PRIVATE corvello_net GTest::gtest_main Threads::Threads)
  add_test(NAME tsan_net COMMAND tsan_net --gtest_brief=1)
endif()
