#include "runtool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "childsetup.hpp"

namespace testsupport {

namespace fs = std::filesystem;

std::string toolbinary() { return CELLREPORT_BINARY; }

namespace {

// What the child does: everything it needs is copied before the fork.
std::function<void()> starttool(const fs::path &dir, const runoptions &options) {
  const std::string binary = options.binary.empty() ? toolbinary() : options.binary;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return [dir, inchild = options.inchild, binary, argv]() mutable {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // The tool starts with only the three standard descriptors, whatever the
    // test runner left open, so its units get descriptors 3 and 4.
    ::close_range(3, ~0U, 0);
    enterdirectory(dir);
    if (inchild) inchild();
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(binary.c_str(), args.data());
    setupfailed(setupstep::exec, "execv " + binary);
  };
}

}  // namespace

runningtool::runningtool(const fs::path &dir, const runoptions &options)
    : startedchild(starttool(dir, options), options.timeoutms) {}

runresult runtool(const fs::path &dir, const runoptions &options) { return runningtool(dir, options).wait(); }

}  // namespace testsupport
