#pragma once
// Real refusals and shortages for the tool's own calls, made in the child
// that runs it: the kernel answers chosen system calls with an error number,
// or a resource limit leaves too little. Each ends the child in its set-up
// step when the machine cannot make it.
#include <sys/resource.h>

#include <cstddef>

namespace testsupport {

// In the calling (child) process, from now on every call of syscall nr with
// exactly count bytes (its third argument) on descriptor fd (its first; -1
// for any) fails with error.
void refusesyscall(long nr, int fd, unsigned count, int error);

// Lowers the limit on resource to value, soft and hard.
void limitresource(int resource, rlim_t value);

// Limits the address space to what the process maps now and extra bytes
// more (the soft limit alone).
void limitaddressspace(std::size_t extra);

}  // namespace testsupport
