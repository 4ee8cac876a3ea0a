#pragma once
// Fresh directories for a test to run the tool in, and whole files read and
// written in one call.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed (with
// everything in it, permissions restored first) when it goes out of scope.
class tempdir {
 public:
  tempdir();
  ~tempdir();
  tempdir(const tempdir &) = delete;
  tempdir &operator=(const tempdir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The directory as the system names it, links resolved: what the tool's
  // getcwd reports when it runs here.
  std::string where() const;
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

std::string readfile(const std::filesystem::path &file);
void writefile(const std::filesystem::path &file, std::string_view bytes);

}  // namespace testsupport
