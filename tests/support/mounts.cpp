/*
 * Both changes enter a mount namespace of their own before they touch a mount.
 */
#include "mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "childsetup.hpp"

namespace testsupport {

namespace {

// A mount namespace of the child's own in which every mount is private.
void privatemounts() {
  if (::unshare(CLONE_NEWNS) != 0) setupfailed(setupstep::mount, "unshare");
  // The copied mounts may still propagate to the namespace they came from, so this must precede
  // any other mount or unmount.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    setupfailed(setupstep::mount, "making the mounts under / private");
}

}  // namespace

std::function<void()> readonlymount(const std::filesystem::path &dir) {
  return [path = dir.string()] {
    privatemounts();
    // Making a bind mount ignores the read-only flag; the remount applies it.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      setupfailed(setupstep::mount, "a read-only bind mount of " + path);
    // A working directory entered earlier would still lie on the writable mount underneath.
    enterdirectory(path);
  };
}

void withoutproc() {
  privatemounts();
  if (::umount2("/proc", MNT_DETACH) != 0) setupfailed(setupstep::mount, "unmounting /proc");
  if (::access("/proc/self", F_OK) == 0) {
    // The access succeeded, so it set no errno of its own.
    errno = EEXIST;
    setupfailed(setupstep::mount, "/proc/self after unmounting /proc");
  }
}

}  // namespace testsupport
