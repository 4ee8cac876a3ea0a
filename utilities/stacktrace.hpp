#pragma once
// The trace of the active routines, appended to a diagnostic text.
#include <cstddef>

namespace cellreport {

// Appends the header and one row per active routine, innermost first, at
// buffer[used..capacity), keeping the whole text within capacity; returns
// the new used length. The rows begin with the routine that the return
// address caller lies in (nullptr: the caller of stacktrace itself) and go
// outward to the process's entry point. 57 bytes of the room are held back for
// the text that ends a trace cut short. Safe inside a signal handler.
std::size_t stacktrace(char *buffer, std::size_t used, std::size_t capacity,
                       const void *caller = nullptr);

}  // namespace cellreport
