#pragma once
// Who the tool runs as. As root, the unprivileged user nobody, from a copy of
// the binary that nobody can reach (the build tree may lie under a directory
// only root may enter); as any other user, that user, whom file permissions
// bind already.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "runtool.hpp"
#include "tempdir.hpp"

namespace testsupport {

// True when the tests run as root (needed to drop to another user, change the
// root directory or mount).
bool isroot();

// Drops the calling (child) process to the user nobody; ends it in the user
// set-up step when it cannot. Use inside runoptions::inchild.
void becomenobody();

class unprivileged {
 public:
  unprivileged();
  // Options that start the tool as that user, under the umask.
  runoptions options(mode_t umaskvalue = 022) const;
  // Makes file or directory that user's own.
  void own(const std::filesystem::path &path) const;

 private:
  std::optional<tempdir> copy_;  // as root: where nobody's copy of the binary lies
};

}  // namespace testsupport
