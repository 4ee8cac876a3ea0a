#pragma once
// Mounts seen by the tool alone: changes made in a mount namespace of the
// child that runs it, with every mount there private, so that nothing reaches
// the system's own. Each is for runoptions::inchild and ends the child in the
// mount set-up step where the machine cannot make it: without root, or where
// the root directory is no mount point that could be made private (a plain
// chroot).
#include <filesystem>
#include <functional>

namespace testsupport {

// Remounts dir read-only and changes into it.
std::function<void()> readonlymount(const std::filesystem::path &dir);

// Takes /proc away.
void withoutproc();

}  // namespace testsupport
