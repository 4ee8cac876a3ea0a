/*
 * Carries a failed set-up step from the child to the test through the exit status and one line on
 * standard error. setupfailed() writes both in the child, and setupfailure() turns them back into
 * a reason in the parent.
 */
#include "childsetup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace testsupport {

namespace {

constexpr int first = static_cast<int>(setupstep::directory), last = static_cast<int>(setupstep::trace);

// What each step could not do, in the order of the steps.
constexpr const char *cannot[] = {
    "cannot change into the directory to run in",
    "cannot start the program",
    "cannot become the unprivileged user",
    "cannot lower a resource limit",
    "cannot mount in a mount namespace of its own",
    "cannot install a seccomp filter",
    "cannot lay out the descriptors",
    "cannot map the memory",
    "cannot be traced by the test",
};
// A step added to the enum needs its text at the same position in the table.
static_assert(std::size(cannot) == last - first + 1);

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
  // Statuses 240 to 248 count as set-up steps; a child killed by a signal never does.
  if (!r.exited || r.exitstatus < first || r.exitstatus > last) return std::nullopt;
  std::string reason = cannot[r.exitstatus - first];
  // The child's own line, where its standard error still reached the test.
  const std::size_t at = r.err.rfind("set-up: ");
  // 8 is the length of "set-up: ". The rest of that line goes in brackets, as in "cannot start the
  // program (...)"; without a newline substr stops at the end of the text.
  if (at != std::string::npos) reason += " (" + r.err.substr(at + 8, r.err.find('\n', at) - at - 8) + ")";
  return reason;
}

}  // namespace testsupport
