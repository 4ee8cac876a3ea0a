// The alternate signal stack: its storage is known to this file alone.
#include "signalstack.hpp"

#include <signal.h>

#include <cstddef>
#include <cstring>

namespace cellreport {

namespace {

constexpr std::size_t alternatestacksize = 81920;
alignas(16) char alternatestack[alternatestacksize];

}  // namespace

void installsignalstack() {
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = alternatestack;
  stack.ss_size = sizeof alternatestack;
  ::sigaltstack(&stack, nullptr);
}

bool onownsignalstack() {
  stack_t current;
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
         current.ss_sp == alternatestack;
}

}  // namespace cellreport
