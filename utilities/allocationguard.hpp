#pragma once
// The guard around every allocation of the run's own records and buffers.

namespace cellreport {

// Brackets an allocation: a fatal signal arriving inside is held and raised
// again when the allocation has finished, so that the handler never runs
// inside the allocator. It shares its state with the fatal-signal handler
// (signals.cpp).
class allocationguard {
 public:
  allocationguard() noexcept;
  ~allocationguard();
  allocationguard(const allocationguard &) = delete;
  allocationguard &operator=(const allocationguard &) = delete;
};

}  // namespace cellreport
