#pragma once
// A directory seen read-only by the tool alone: a bind mount in a private
// mount namespace of the child that runs it.
#include <filesystem>
#include <functional>

namespace testsupport {

// For runoptions::inchild: remounts dir read-only in the child's own mount
// namespace and changes into it. Ends the child with nomountstatus when that
// is not possible, for the test to skip.
std::function<void()> readonlymount(const std::filesystem::path &dir);

inline constexpr int nomountstatus = 253;
inline constexpr const char *nomountreason = "a read-only bind mount needs root and a private mount namespace";

}  // namespace testsupport
