#pragma once
// How a run of the tool ended, checked the same way by every test.
#include <cstdint>
#include <string>

#include "childrun.hpp"

namespace testsupport {

// The status a run that fails with number ends with: the number's low eight
// bits (603, too many open files, arrives as 91).
constexpr int exitstatusof(std::int32_t number) { return number & 0xFF; }

// Ended by exit with status, nothing on standard output, and on standard
// error exactly lines followed by a well-formed trace.
void expectfailure(const runresult &r, int status, const std::string &lines);

// Ended by exit with status 0, silent on both outputs.
void expectsuccess(const runresult &r);

}  // namespace testsupport
