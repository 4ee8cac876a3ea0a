/*
 * Forks a child with its standard output and error on two pipes and turns what it wrote and how it
 * ended into a runresult. The constructor keeps the read ends; wait() drains them and then reaps,
 * while reaped() drains them and decodes a status taken elsewhere. Draining comes before waitpid
 * because a child that has filled a pipe blocks until someone reads. Both calls close the read
 * ends, so an object takes one of them, once.
 */
#include "childrun.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testsupport {

namespace {

// Reads both pipe ends until they close; after timeoutms the child is killed
// with SIGKILL.
void readoutputs(pid_t pid, int outfd, int errfd, int timeoutms, runresult &result) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
  pollfd fds[2] = {{outfd, POLLIN, 0}, {errfd, POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The kill is sent once, and reading goes on after it, so output still in the pipes is kept.
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    // Past the deadline left is negative, which poll would take as no timeout at all.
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
        // poll skips a negative descriptor and clears its revents, so the other pipe can be read
        // on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

void setend(runresult &result, int status) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitstatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termsignal = WTERMSIG(status);
  }
}

}  // namespace

runresult collectchild(pid_t pid, int outfd, int errfd, int timeoutms) {
  runresult result;
  readoutputs(pid, outfd, errfd, timeoutms, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  setend(result, status);
  return result;
}

startedchild::startedchild(const std::function<void()> &body, int timeoutms) : timeoutms_(timeoutms) {
  int outpipe[2], errpipe[2];
  // The copies that dup2 makes on 1 and 2 lose O_CLOEXEC, so they alone survive an exec in body.
  if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(outpipe[1], 1);
    ::dup2(errpipe[1], 2);
    ::close(outpipe[0]);
    ::close(errpipe[0]);
    ::close(outpipe[1]);
    ::close(errpipe[1]);
    body();
    // _exit leaves out the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  ::close(outpipe[1]);
  ::close(errpipe[1]);
  // With the parent's write ends closed, end of file comes once the child side has closed its own.
  outfd_ = outpipe[0];
  errfd_ = errpipe[0];
}

startedchild::~startedchild() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

runresult startedchild::wait() {
  waited_ = true;
  return collectchild(pid_, outfd_, errfd_, timeoutms_);
}

runresult startedchild::reaped(int status) {
  waited_ = true;
  runresult result;
  readoutputs(pid_, outfd_, errfd_, timeoutms_, result);
  setend(result, status);
  return result;
}

runresult runinchild(const std::function<void()> &body, int timeoutms) {
  return startedchild(body, timeoutms).wait();
}

}  // namespace testsupport
