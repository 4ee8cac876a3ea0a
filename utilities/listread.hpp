#pragma once
// Free-format reading of a list of double items: readlist, the state
// machine over records made of the scanning steps in recordscan.hpp.
#include <cstddef>

#include "fileunit.hpp"

namespace cellreport {

// Fills items[0..count) in order from the records of the unit, starting with a
// new record. An item without a value keeps what it held. Failures end the run.
void readlist(fileunit &unit, double *items, std::size_t count);

}  // namespace cellreport
