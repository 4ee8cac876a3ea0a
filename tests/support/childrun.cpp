/*
 * Runs a function in a forked child with its output captured, and builds, reads, enters and
 * removes chains of directories whose full path can be too long for one system call. The chains
 * are walked one name at a time, each step relative to the directory just opened or entered, so no
 * call sees the whole path. deepcomponents works out the names, makedeep creates them, and
 * removedeep takes the tree down from its first name.
 */
#include "childrun.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testsupport {

runresult runinchild(const std::function<void()> &body, int timeoutms) {
  int outpipe[2], errpipe[2];
  if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(outpipe[1], 1);
    ::dup2(errpipe[1], 2);
    ::close(outpipe[0]);
    ::close(errpipe[0]);
    ::close(outpipe[1]);
    ::close(errpipe[1]);
    body();
    // _exit skips the exit handlers and stdio buffers copied from the parent, so output pending
    // there is not written a second time into the pipes.
    _exit(0);
  }
  ::close(outpipe[1]);
  ::close(errpipe[1]);
  // The parent's write ends must be closed before this, because collectchild reads until end of
  // file and a pipe with an open write end does not report it.
  return collectchild(child, outpipe[0], errpipe[0], timeoutms);
}

namespace {

// A descriptor of the innermost directory of the chain, or -1.
int opendeep(const std::string &root, const std::vector<std::string> &components) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string &name : components) {
    if (fd < 0) return -1;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Removes everything inside the directory open on fd (which it closes).
void emptydirectory(int fd) {
  // The stream takes over fd on success, and closedir then closes it.
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // Links are not followed, so a link to a directory is itself unlinked and its target stays
    // untouched.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      ::fchmodat(fd, name.c_str(), 0755, 0);
      const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (inner >= 0) emptydirectory(inner);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string readdeep(const std::string &root, const std::vector<std::string> &components, const std::string &name) {
  const int dirfd = opendeep(root, components);
  if (dirfd < 0) throw std::runtime_error("cannot reach the deep directory");
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(dirfd);
  if (fd < 0) throw std::runtime_error("cannot open " + name + " in the deep directory");
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

std::vector<std::string> deepcomponents(const std::string &root, std::size_t length) {
  if (length <= root.size() + 1) throw std::invalid_argument("deep path shorter than its root");
  std::vector<std::string> components;
  std::size_t left = length - root.size();  // each component costs its name and one "/"
  char letter = 'a';
  while (left > 0) {
    // A name of n characters uses n + 1, so with a 4-character root and length 410, left goes 406,
    // 205, 4, 0 and the names have 200, 200 and 3 characters. With left at 202 a name of 200 would
    // leave 1, so 190 is taken and then 10.
    std::size_t take = left > 201 ? 200 : left - 1;
    // Keep the last step from being a lone "/" with no name.
    if (left > 201 && left - 201 < 2) take = 190;
    components.push_back(std::string(take, letter));
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    left -= take + 1;
  }
  return components;
}

void makedeep(const std::string &root, const std::vector<std::string> &components) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string &name : components) {
    if (fd < 0) throw std::runtime_error("cannot make the deep directory");
    ::mkdirat(fd, name.c_str(), 0755);
    // This open decides whether the step worked, so a directory that already exists is accepted.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot make the deep directory");
  ::close(fd);
}

void removedeep(const std::string &root, const std::vector<std::string> &components) {
  if (components.empty()) return;
  const int rootfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return;
  const int top = ::openat(rootfd, components.front().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top >= 0) emptydirectory(top);
  ::unlinkat(rootfd, components.front().c_str(), AT_REMOVEDIR);
  ::close(rootfd);
}

bool chdirdeep(const std::string &root, const std::vector<std::string> &components) {
  // A failed step leaves the process in the last directory it reached.
  if (::chdir(root.c_str()) != 0) return false;
  for (const std::string &name : components)
    if (::chdir(name.c_str()) != 0) return false;
  return true;
}

}  // namespace testsupport
