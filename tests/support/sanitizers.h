// CORVELLO_TEST_ASAN is defined in a build with AddressSanitizer (gcc's and clang's spellings),
// whose shadow memory cannot run under an address-space limit: tests that set one skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CORVELLO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVELLO_TEST_ASAN 1
#endif
#endif
