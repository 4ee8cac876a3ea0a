#pragma once
// Runs the real cellreport binary in a directory and captures what it shows.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "childrun.hpp"

namespace testsupport {

struct runoptions {
  std::vector<std::string> args;      // extra command-line arguments
  std::function<void()> inchild;      // runs in the child after chdir, before exec
  std::string binary;                 // defaults to the built cellreport
  int timeoutms = 20000;              // the child is killed with SIGKILL after this
};

// The tool started in dir with standard input from /dev/null and no other
// descriptor than the three standard ones; a directory it cannot change into
// or a program it cannot start ends it in that set-up step (childsetup.hpp).
class runningtool : public startedchild {
 public:
  runningtool(const std::filesystem::path &dir, const runoptions &options = {});
};

runresult runtool(const std::filesystem::path &dir, const runoptions &options = {});

std::string toolbinary();

}  // namespace testsupport
