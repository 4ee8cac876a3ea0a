/*
 * Whether the copy exists records, from construction on, that the tests run as root; options and
 * own both go by it.
 */
#include "privileges.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "childsetup.hpp"

namespace testsupport {

namespace {
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
}  // namespace

bool isroot() { return ::geteuid() == 0; }

void becomenobody() {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0)
    setupfailed(setupstep::user, "setuid to nobody");
}

unprivileged::unprivileged() {
  if (!isroot()) return;
  copy_.emplace();
  std::filesystem::copy_file(toolbinary(), *copy_ / "cellreport");
}

runoptions unprivileged::options(mode_t umaskvalue) const {
  runoptions options;
  const bool drop = copy_.has_value();
  if (drop) options.binary = (*copy_ / "cellreport").string();
  // Captures plain values, so the function does not refer back to this object.
  options.inchild = [umaskvalue, drop] {
    ::umask(umaskvalue);
    if (drop) becomenobody();
  };
  return options;
}

void unprivileged::own(const std::filesystem::path &path) const {
  // Without a copy, the file keeps its owner.
  if (copy_ && ::chown(path.c_str(), nobody, nogroup) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to nobody");
}

}  // namespace testsupport
