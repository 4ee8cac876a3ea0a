#include "childsetup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

constexpr setupstep first = setupstep::directory, last = setupstep::memory;

const char *stepname(setupstep step) {
  switch (step) {
    case setupstep::directory: return "cannot change into the directory to run in";
    case setupstep::exec: return "cannot start the program";
    case setupstep::user: return "cannot become the unprivileged user";
    case setupstep::limit: return "cannot lower a resource limit";
    case setupstep::mount: return "cannot mount in a mount namespace of its own";
    case setupstep::filter: return "cannot install a seccomp filter";
    case setupstep::descriptors: return "cannot lay out the descriptors";
    case setupstep::memory: return "cannot map the memory";
  }
  return "unknown set-up step";
}

}  // namespace

void setupfailed(setupstep step, const std::string &what) {
  const std::string line = "set-up: " + what + ": " + std::strerror(errno) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  _exit(static_cast<int>(step));
}

void enterdirectory(const std::string &directory) {
  if (::chdir(directory.c_str()) != 0) setupfailed(setupstep::directory, "chdir " + directory);
}

std::optional<std::string> setupfailure(const runresult &r) {
  if (!r.exited || r.exitstatus < static_cast<int>(first) || r.exitstatus > static_cast<int>(last))
    return std::nullopt;
  std::string reason = stepname(static_cast<setupstep>(r.exitstatus));
  // The child's own line, where its standard error still reached the test.
  const std::size_t at = r.err.rfind("set-up: ");
  if (at != std::string::npos) reason += " (" + r.err.substr(at + 8, r.err.find('\n', at) - at - 8) + ")";
  return reason;
}

}  // namespace testsupport
