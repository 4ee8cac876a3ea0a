/*
 * Makes the kernel itself refuse calls or memory to the calling process. The filter and the limits
 * survive an exec, so a program started afterwards meets them too.
 */
#include "faults.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

#include "childsetup.hpp"

namespace testsupport {

void refusesyscall(long nr, int fd, unsigned count, int error) {
  const unsigned char otherfd = fd < 0 ? 0 : 3;  // for any descriptor, both ways go on
  // Jumps count from the next instruction: a wrong call number at index 1 skips 5 and lands on
  // index 7, the allow, as do 3 from index 3 and 1 from index 5. Adding an instruction means
  // recounting them.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, otherfd),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, count, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without privileges the kernel takes a filter only from a process that has given up gaining new
  // ones, so prctl comes first.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
    setupfailed(setupstep::filter, "seccomp");
}

void limitresource(int resource, rlim_t value) {
  const rlimit limit{value, value};
  if (::setrlimit(resource, &limit) != 0) setupfailed(setupstep::limit, "setrlimit");
}

void limitaddressspace(std::size_t extra) {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // A file that cannot be opened or parsed leaves 0 here too.
  if (pages == 0) setupfailed(setupstep::limit, "the mapped size from /proc/self/statm");
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) setupfailed(setupstep::limit, "getrlimit");
  // With 1000 pages of 4096 bytes and 1048576 extra, the limit becomes 5144576 bytes.
  limit.rlim_cur = pages * static_cast<unsigned long>(::sysconf(_SC_PAGESIZE)) + extra;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) setupfailed(setupstep::limit, "setrlimit");
}

}  // namespace testsupport
