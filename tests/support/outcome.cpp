/*
 * EXPECT checks go on after a mismatch, so one run shows them all.
 */
#include "outcome.hpp"

#include <gtest/gtest.h>

#include "tracecheck.hpp"

namespace testsupport {

void expectfailure(const runresult &r, int status, const std::string &lines) {
  EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, status) << r.err;
  EXPECT_EQ(r.out, "");
  // The trace is checked only for its form, so it is split off before the exact comparison.
  const splitdiagnostic parts = splittrace(r.err);
  EXPECT_EQ(parts.lines, lines);
  EXPECT_TRUE(istrace(parts.trace));
}

void expectsuccess(const runresult &r) {
  EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace testsupport
