#pragma once
// The trace of the active routines, appended to a diagnostic text.
#include <cstddef>

namespace cellreport {

// Appends the header and one row per active routine (innermost first, from the
// caller of the diagnostic writer outward) at buffer[used..capacity), keeping
// the text within capacity; returns the new used length.
std::size_t stacktrace(char *buffer, std::size_t used, std::size_t capacity);

}  // namespace cellreport
