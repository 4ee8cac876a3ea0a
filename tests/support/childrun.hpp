#pragma once
// A forked child whose standard output and standard error the test reads: for
// code that ends the process (the diagnostic writer, the signal handler) and,
// through runtool.hpp, for the real binary.
#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

struct runresult {
  bool exited = false;  // true: ended by exit, status in exitstatus
  int exitstatus = -1;
  int termsignal = 0;  // signal that killed it, when !exited
  std::string out;     // standard output
  std::string err;     // standard error
};

// Reads the child's standard output and error from the two pipe ends until
// both close, then reaps it; after timeoutms it is killed with SIGKILL.
runresult collectchild(pid_t pid, int outfd, int errfd, int timeoutms);

// A started child; wait() collects its outputs and its end. One never waited
// for is killed.
class startedchild {
 public:
  // The child runs body with its standard output and error on the pipes; a
  // body that returns ends it with status 0. After timeoutms it is killed
  // with SIGKILL.
  startedchild(const std::function<void()> &body, int timeoutms);
  ~startedchild();
  startedchild(const startedchild &) = delete;
  startedchild &operator=(const startedchild &) = delete;
  pid_t pid() const { return pid_; }
  runresult wait();
  // For a child that its tracer has reaped already: its outputs, and the end
  // that the tracer's wait saw (status as waitpid gave it).
  runresult reaped(int status);

 private:
  pid_t pid_ = -1;
  int outfd_ = -1, errfd_ = -1;
  int timeoutms_;
  bool waited_ = false;
};

// Runs body in a child and waits for it.
runresult runinchild(const std::function<void()> &body, int timeoutms = 20000);

}  // namespace testsupport
