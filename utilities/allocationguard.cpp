// The allocation guard's state, shared with the fatal-signal handler only
// through holdoff.
#include "allocationguard.hpp"

#include <signal.h>

#include <cerrno>

namespace cellreport {

namespace {

volatile sig_atomic_t depth = 0;
volatile sig_atomic_t heldsignal = 0;
volatile std::uintptr_t faultpc = 0;
volatile int faultrecurrences = 0;

}  // namespace

allocationguard::allocationguard() noexcept { depth = depth + 1; }

allocationguard::~allocationguard() {
  if (depth > 1) {
    depth = depth - 1;
    return;
  }
  const int savederrno = errno;
  // The depth drops to zero before the raise below; otherwise holdoff would see an open guard and
  // hold the same signal again.
  depth = 0;
  faultpc = 0;
  faultrecurrences = 0;
  if (const int held = heldsignal) {
    heldsignal = 0;
    ::raise(held);
  }
  errno = savederrno;
}

bool holdoff(int signal, bool fault, std::uintptr_t pc) {
  if (depth == 0) return false;
  if (!fault) {
    // Only the first signal is kept; later ones are absorbed while it waits.
    if (heldsignal == 0) heldsignal = signal;
    return true;
  }
  if (pc != faultpc) {
    faultpc = pc;
    faultrecurrences = 0;
    return true;
  }
  faultrecurrences = faultrecurrences + 1;
  // With the limit at 1000, the first fault at a pc and its next 1000 recurrences wait; the
  // following one returns false.
  return faultrecurrences <= faultrecurrencelimit;
}

}  // namespace cellreport
