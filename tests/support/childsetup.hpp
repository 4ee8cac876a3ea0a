#pragma once
// A child that a test starts may set something up before the code under test
// runs: a directory to run in, another user, a resource limit, a mount, a
// seccomp filter. A step that the machine cannot make ends the child with
// that step's own status, above every status the tool or a library routine
// ends with (an error number's low eight bits, at most 174), and the test
// skips with the step and the system's reason instead of failing on a result
// that never was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "childrun.hpp"

namespace testsupport {

enum class setupstep {
  directory = 240,  // changing into the directory to run in
  exec,             // starting the program
  user,             // becoming the unprivileged user
  limit,            // lowering a resource limit
  mount,            // a mount namespace of its own, or a mount in it
  filter,           // a seccomp filter
  descriptors,      // pipes or descriptors laid out for the run
  memory,           // memory mapped for the run
  trace,            // being traced by the test (ptrace)
};

// Ends the (child) process with step's status, after a line on standard error
// that names what failed and the system's reason (errno).
[[noreturn]] void setupfailed(setupstep step, const std::string &what);

// Changes into directory, or ends the child in the directory step.
void enterdirectory(const std::string &directory);

// Why the child of r ended in a set-up step, or nothing when the code under
// test ran.
std::optional<std::string> setupfailure(const runresult &r);

}  // namespace testsupport

// Skips the test when the child of r could not be set up, with the reason;
// more text may be streamed after it.
#define SKIP_UNLESS_SET_UP(r)                                                             \
  if (const std::optional<std::string> whynot = ::testsupport::setupfailure(r); !whynot) \
    ;                                                                                    \
  else                                                                                   \
    GTEST_SKIP() << *whynot
