/*
 * Makes a uniquely named directory for a test, reads and writes whole files in it, and deletes the
 * tree when its object is destroyed. Creation, reading and writing throw on failure; removal takes
 * an error code instead, so a leftover file raises no exception in the destructor.
 */
#include "tempdir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

std::string readfile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writefile(const fs::path &file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

tempdir::tempdir() {
  std::string pattern = (fs::temp_directory_path() / "cellreport-test-XXXXXX").string();
  // mkdtemp overwrites the six X in place, so pattern holds the real name only after the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);  // readable for an unprivileged test user
}

tempdir::~tempdir() {
  std::error_code ec;
  // Restore permissions so that removal works after permission tests.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so a link is skipped to leave its target's mode alone. A directory is
    // opened up here before the increment descends into it.
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

std::string tempdir::where() const { return fs::canonical(path_).string(); }
void tempdir::write(std::string_view name, std::string_view bytes) const { writefile(path_ / name, bytes); }
std::string tempdir::read(std::string_view name) const { return readfile(path_ / name); }
bool tempdir::exists(std::string_view name) const {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one counts as existing.
  return fs::exists(fs::symlink_status(path_ / name, ec));
}

}  // namespace testsupport
