/*
 * The returned function holds its own copy of the path and mounts nothing until it is called.
 */
#include "readonlymount.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace testsupport {

std::function<void()> readonlymount(const std::filesystem::path &dir) {
  return [path = dir.string()] {
    // The first failure ends the chain; chdir comes last, to land on the read-only mount.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
        ::chdir(path.c_str()) != 0)
      _exit(nomountstatus);
  };
}

}  // namespace testsupport
