// Placeholder until the trace lands.
#include "stacktrace.hpp"

namespace cellreport {

std::size_t stacktrace(char *, std::size_t used, std::size_t) { return used; }

}  // namespace cellreport
