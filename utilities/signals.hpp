#pragma once
// Fatal signals: reported through the diagnostic writer, then the run ends.

namespace cellreport {

// Puts the fatal-signal handler in place; called once, before the main routine.
void installfatalsignals();

// Brackets an allocation of the run's own records and buffers: a fatal signal
// arriving inside is held and raised again when the allocation has finished.
class allocationguard {
 public:
  allocationguard() noexcept;
  ~allocationguard();
  allocationguard(const allocationguard &) = delete;
  allocationguard &operator=(const allocationguard &) = delete;
};

}  // namespace cellreport
