#pragma once
// The viewer script: three records, each written whole with its line feed.
#include <cstddef>

#include "fileunit.hpp"

namespace cellreport {

// Writes record[0..length) and a line feed in one request; record must have
// room for length + 1 bytes. A refused write ends the run (38).
void putrecord(fileunit &unit, char *record, std::size_t length);

void writescriptline1(fileunit &unit, const double lattlen[3], double alpha, double beta,
                      double gamma);
void writescriptline2(fileunit &unit);
void writescriptline3(fileunit &unit);

}  // namespace cellreport
