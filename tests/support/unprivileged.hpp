#pragma once
// Runs the tool as a user that file permissions apply to: as root, the user
// nobody, from a copy of the binary that nobody can reach (the build tree may
// lie under a directory only root may enter); as any other user, that user.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "runtool.hpp"

namespace testsupport {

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
