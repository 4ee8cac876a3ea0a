#pragma once
// A directory whose path is longer than the system takes at once: a chain of
// names under a root, each shorter than a name may be, made, entered, read
// and written one name at a time.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class deeppath {
 public:
  // The chain under root whose whole path, root included, is exactly length
  // characters; made now, removed with everything in it with the object.
  deeppath(const std::string &root, std::size_t length);
  ~deeppath();
  deeppath(const deeppath &) = delete;
  deeppath &operator=(const deeppath &) = delete;

  // The whole path: root and every name, joined by "/".
  const std::string &path() const { return path_; }
  // For runoptions::inchild: changes into root and down the chain; a step
  // that fails ends the child in the directory set-up step.
  std::function<void()> enter() const;
  std::string read(const std::string &name) const;
  void write(const std::string &name, std::string_view bytes) const;

 private:
  int open() const;  // a descriptor of the innermost directory
  std::string root_;
  std::vector<std::string> names_;
  std::string path_;
};

}  // namespace testsupport
