#pragma once
// How a run of the tool ended, checked the same way by every test.
#include <string>

#include "runtool.hpp"

namespace testsupport {

// Ended by exit with status, nothing on standard output, and on standard
// error exactly lines followed by a well-formed trace.
void expectfailure(const runresult &r, int status, const std::string &lines);

// Ended by exit with status 0, silent on both outputs.
void expectsuccess(const runresult &r);

}  // namespace testsupport
