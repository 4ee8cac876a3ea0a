/*
 * Makes, uses and removes a chain of nested directories whose whole path may be too long for one
 * system call. namesfor() cuts the wanted length into names, and walk() goes down them, opening
 * each directory relative to the descriptor of the one above. Reading and writing reach the
 * innermost directory that way, enter() does the same with one chdir per name, and the destructor
 * empties the chain from its first name.
 */
#include "deeppath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "childsetup.hpp"

namespace testsupport {

namespace {

// Names that add up to length characters after root, each costing its name
// and one "/", each shorter than the 255 characters a name may have.
std::vector<std::string> namesfor(const std::string &root, std::size_t length) {
  // The shortest chain is one "/" and a name of one character.
  if (length <= root.size() + 1) throw std::invalid_argument("deep path shorter than its root");
  std::vector<std::string> names;
  std::size_t left = length - root.size();
  char letter = 'a';
  while (left > 0) {
    // A left of 500 gives names of 200, 200 and 97 characters, and with their slashes 201 + 201 +
    // 98 = 500. The shortening below applies at 202 alone: 200 would leave 1, a slash without a
    // name, while 190 leaves 11, a name of 10.
    std::size_t take = left > 201 ? 200 : left - 1;
    // Keep the last step from being a lone "/" with no name.
    if (left > 201 && left - 201 < 2) take = 190;
    names.push_back(std::string(take, letter));
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    left -= take + 1;
  }
  return names;
}

int opendirectory(int at, const std::string &name) {
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A descriptor of the innermost directory of the chain under root, each
// directory made first when make is true; -1 where a step fails.
int walk(const std::string &root, const std::vector<std::string> &names, bool make) {
  int fd = opendirectory(AT_FDCWD, root);
  for (const std::string &name : names) {
    if (fd < 0) return -1;
    // The result is not checked: a directory that exists already is fine, and any other failure
    // shows when the open below fails.
    if (make) ::mkdirat(fd, name.c_str(), 0755);
    const int next = opendirectory(fd, name);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Removes everything inside the directory open on fd (which it closes).
void emptydirectory(int fd) {
  // From here the stream owns fd, which stays usable for the calls below until closedir closes it.
  DIR *dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent *entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // Not following links means that a symbolic link is itself removed and its target left
    // untouched.
    if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The mode is reset first, so that a directory left without permissions can still be opened
    // and emptied; it must be empty before AT_REMOVEDIR works.
    if (S_ISDIR(status.st_mode)) {
      ::fchmodat(fd, name.c_str(), 0755, 0);
      const int inner = opendirectory(fd, name);
      if (inner >= 0) emptydirectory(inner);
      ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

// path_ starts as root and gains "/" and a name for each step, which brings it to exactly length
// characters.
deeppath::deeppath(const std::string &root, std::size_t length) : root_(root), names_(namesfor(root, length)), path_(root) {
  for (const std::string &name : names_) path_ += "/" + name;
  const int fd = walk(root_, names_, true);
  if (fd < 0) throw std::runtime_error("cannot make the deep directory");
  ::close(fd);
}

deeppath::~deeppath() {
  // root itself stays; the first name and everything below it go.
  const int rootfd = opendirectory(AT_FDCWD, root_);
  if (rootfd < 0) return;
  const int top = opendirectory(rootfd, names_.front());
  if (top >= 0) emptydirectory(top);
  ::unlinkat(rootfd, names_.front().c_str(), AT_REMOVEDIR);
  ::close(rootfd);
}

int deeppath::open() const {
  const int fd = walk(root_, names_, false);
  if (fd < 0) throw std::runtime_error("cannot reach the deep directory");
  return fd;
}

std::function<void()> deeppath::enter() const {
  // The names are captured by value, so the function does not depend on this object's lifetime,
  // though the directories must still exist when it runs.
  return [root = root_, names = names_] {
    enterdirectory(root);
    for (const std::string &name : names) enterdirectory(name);
  };
}

std::string deeppath::read(const std::string &name) const {
  const int dirfd = open();
  const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  ::close(dirfd);
  if (fd < 0) throw std::runtime_error("cannot open " + name + " in the deep directory");
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

void deeppath::write(const std::string &name, std::string_view bytes) const {
  const int dirfd = open();
  const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(dirfd);
  if (fd < 0) throw std::runtime_error("cannot create " + name + " in the deep directory");
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; a result of zero or less
  // ends it, and the check below then throws.
  for (ssize_t n; done < bytes.size() && (n = ::write(fd, bytes.data() + done, bytes.size() - done)) > 0;)
    done += static_cast<std::size_t>(n);
  ::close(fd);
  if (done < bytes.size()) throw std::runtime_error("cannot write " + name + " in the deep directory");
}

}  // namespace testsupport
