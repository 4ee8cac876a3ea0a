#pragma once
// Real refusals of the tool's own system calls: a seccomp filter makes the
// kernel answer chosen calls with an error number.

namespace testsupport {

// In the calling (child) process, from now on every call of syscall nr with
// exactly count bytes (its third argument) on descriptor fd (its first; -1
// for any) fails with error. Ends the child with status 253 when the filter
// cannot be installed, for the test to skip.
void refusesyscall(long nr, int fd, unsigned count, int error);

inline constexpr int nofilterstatus = 253;

}  // namespace testsupport
