#pragma once
// CELLREPORT_ASAN is defined when the tests are built with AddressSanitizer,
// whose own memory needs rule out some limits a test would set.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define CELLREPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CELLREPORT_ASAN 1
#endif
#endif

namespace testsupport {

// AddressSanitizer takes some signals for itself (SIGSEGV, SIGBUS and SIGFPE
// unless its options say otherwise), and the tool then never sees them.
inline bool lefttothetool(int signal) {
#if CELLREPORT_ASAN
  const char *flag = signal == SIGSEGV ? "handle_segv=0"
                     : signal == SIGBUS ? "handle_sigbus=0"
                     : signal == SIGFPE ? "handle_sigfpe=0"
                                        : nullptr;
  const char *options = std::getenv("ASAN_OPTIONS");
  return flag == nullptr || (options != nullptr && std::strstr(options, flag) != nullptr);
#else
  (void)signal;
  return true;
#endif
}

// A store to an address nothing is mapped at: a real SIGSEGV.
[[gnu::noinline]] inline void storetonowhere() {
  int *volatile nowhere = reinterpret_cast<int *>(16);
  *nowhere = 1;
}

}  // namespace testsupport
