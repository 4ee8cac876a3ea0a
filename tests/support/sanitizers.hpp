#pragma once
// CELLREPORT_ASAN is defined when the tests are built with AddressSanitizer,
// whose own memory needs rule out some limits a test would set.
#if defined(__SANITIZE_ADDRESS__)
#define CELLREPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CELLREPORT_ASAN 1
#endif
#endif
