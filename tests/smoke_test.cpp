// The shipped example end to end: the bytes a user sees.
#include <gtest/gtest.h>

#include "runtool.hpp"

using namespace testsupport;

TEST(Example, WritesTheScriptAndNothingElse) {
  tempdir dir;
  dir.write("CONTCAR", examplecontcar());
  runresult r = runtool(dir.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("vmdrc.txt"), examplescript);
}
