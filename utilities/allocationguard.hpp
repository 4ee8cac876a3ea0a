#pragma once
// The guard around every allocation and release of the run's own records and
// buffers, and the few calls through which the fatal-signal handler asks it.
#include <cstdint>

namespace cellreport {

// Brackets an allocation or a release together with the change of the state
// that records it: a fatal signal arriving inside is held and raised again
// when the outermost guard ends, so that the handler never runs inside the
// allocator and never finds a block freed but still recorded.
class allocationguard {
 public:
  allocationguard() noexcept;
  ~allocationguard();
  allocationguard(const allocationguard &) = delete;
  allocationguard &operator=(const allocationguard &) = delete;
};

// For the fatal-signal handler: whether the signal that has just arrived must
// wait because a guard is open. A sent signal is held, to be raised when the
// outermost guard ends. A fault (fault set, at instruction pc) comes back by
// itself when the instruction runs again; it waits until it has recurred at
// the same instruction more than faultrecurrencelimit times.
bool holdoff(int signal, bool fault, std::uintptr_t pc);

inline constexpr int faultrecurrencelimit = 1000;

}  // namespace cellreport
