#pragma once
// Fatal signals: reported through the diagnostic writer, then the run ends.
// The allocation guard (allocationguard.hpp) holds the handler off.
#include <cstdint>

namespace cellreport {

// Puts the fatal-signal handler in place; called once, before the main routine.
void installfatalsignals();

// The error number of a SIGFPE: from the kind that the signal's code reports,
// else from the processor trap number and the saved floating-point state (x87
// status and control words, MXCSR).
std::int32_t fpenumber(int code, long trapno, unsigned x87status, unsigned x87control, unsigned mxcsr);

}  // namespace cellreport
