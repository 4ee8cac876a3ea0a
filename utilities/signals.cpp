// Placeholder until the signal handling lands.
#include "signals.hpp"

namespace cellreport {

void installfatalsignals() {}
allocationguard::allocationguard() noexcept {}
allocationguard::~allocationguard() {}

}  // namespace cellreport
