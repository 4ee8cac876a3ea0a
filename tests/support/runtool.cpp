#include "runtool.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

std::string toolbinary() { return CELLREPORT_BINARY; }
fs::path corpusdir() { return CELLREPORT_CORPUS; }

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
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);  // readable for an unprivileged test user
}

tempdir::~tempdir() {
  std::error_code ec;
  // Restore permissions so that removal works after permission tests.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

void tempdir::write(std::string_view name, std::string_view bytes) const { writefile(path_ / name, bytes); }
std::string tempdir::read(std::string_view name) const { return readfile(path_ / name); }
bool tempdir::exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_ / name, ec));
}

runningtool::runningtool(const fs::path &dir, const runoptions &options) : timeoutms_(options.timeoutms) {
  int outpipe[2], errpipe[2];
  if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::string binary = options.binary.empty() ? toolbinary() : options.binary;
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(outpipe[1], 1);
    ::dup2(errpipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // The tool starts with only the three standard descriptors, whatever the
    // test runner left open, so its units get descriptors 3 and 4.
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) _exit(250);
    if (options.inchild) options.inchild();
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(binary.c_str(), args.data());
    _exit(251);
  }
  ::close(outpipe[1]);
  ::close(errpipe[1]);
  outfd_ = outpipe[0];
  errfd_ = errpipe[0];
}

runningtool::~runningtool() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

runresult collectchild(pid_t pid, int outfd, int errfd, int timeoutms) {
  runresult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left > 0 ? left : 1000));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitstatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termsignal = WTERMSIG(status);
  }
  return result;
}

runresult runningtool::wait() {
  waited_ = true;
  return collectchild(pid_, outfd_, errfd_, timeoutms_);
}

runresult runtool(const fs::path &dir, const runoptions &options) {
  runningtool tool(dir, options);
  return tool.wait();
}

bool isroot() { return ::geteuid() == 0; }

void becomenobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(252);
}

bool canmount() {
  if (!isroot()) return false;
  pid_t child = ::fork();
  if (child == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
