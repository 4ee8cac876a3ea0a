#pragma once
// Runs the real cellreport binary in a directory and captures what it shows.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct runresult {
  bool exited = false;  // true: ended by exit, status in exitstatus
  int exitstatus = -1;
  int termsignal = 0;  // signal that killed it, when !exited
  std::string out;     // standard output
  std::string err;     // standard error
};

struct runoptions {
  std::vector<std::string> args;      // extra command-line arguments
  std::function<void()> inchild;      // runs in the child after chdir, before exec
  std::string binary;                 // defaults to the built cellreport
  int timeoutms = 20000;              // the child is killed with SIGKILL after this
};

// A started tool; wait() collects its output and status.
class runningtool {
 public:
  runningtool(const std::filesystem::path &dir, const runoptions &options = {});
  ~runningtool();
  runningtool(const runningtool &) = delete;
  runningtool &operator=(const runningtool &) = delete;
  pid_t pid() const { return pid_; }
  runresult wait();

 private:
  pid_t pid_ = -1;
  int outfd_ = -1, errfd_ = -1;
  int timeoutms_;
  bool waited_ = false;
};

runresult runtool(const std::filesystem::path &dir, const runoptions &options = {});

// Reads the child's standard output and error from the two pipe ends until
// both close, then reaps it; after timeoutms it is killed with SIGKILL.
runresult collectchild(pid_t pid, int outfd, int errfd, int timeoutms);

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
  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

std::string readfile(const std::filesystem::path &file);
void writefile(const std::filesystem::path &file, std::string_view bytes);

std::string toolbinary();
std::filesystem::path corpusdir();  // the real structure files, 001 ...

// True when the tests run as root (needed to drop to another user or mount).
bool isroot();
// Drops the calling (child) process to the unprivileged user nobody; aborts the
// child if it cannot. Use inside runoptions::inchild.
void becomenobody();
// Whether a private mount namespace can be made here (root, unshare allowed).
bool canmount();

}  // namespace testsupport
