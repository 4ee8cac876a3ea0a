#pragma once
// A fault the processor raised at the instruction that ran, as opposed to a
// signal that a process sent: the one kind that cannot be returned to and
// comes back by itself when the instruction runs again.
#include <signal.h>

namespace cellreport {

inline bool isprocessorfault(int signal, const siginfo_t *info) {
  const bool synchronous =
      signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
  return synchronous && info != nullptr && info->si_code > 0;
}

}  // namespace cellreport
