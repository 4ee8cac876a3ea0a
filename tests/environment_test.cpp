// The tool in a hostile environment: names in the current directory that the
// trace must not read, standard descriptors closed or non-blocking, signal
// masks and dispositions inherited from the parent, no /proc. Each case runs
// the real binary in a fresh directory and compares exact bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "childrun.hpp"
#include "childsetup.hpp"
#include "diagnosticline.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "inputs.hpp"
#include "mounts.hpp"
#include "outcome.hpp"
#include "runtool.hpp"
#include "sanitizers.hpp"
#include "signals.hpp"
#include "stacktrace.hpp"
#include "tempdir.hpp"
#include "tracecheck.hpp"

using namespace testsupport;
namespace errornumber = cellreport::errornumber;
namespace fs = std::filesystem;

namespace {

const std::string vdsoname = "linux-vdso.so.1";

// The same code addresses in every run, so that two traces compare byte for
// byte in a build that is loaded at a random address.
void fixedaddresses() { ::personality(ADDR_NO_RANDOMIZE); }

std::function<void()> both(std::function<void()> first, std::function<void()> second) {
  return [first, second] {
    first();
    second();
  };
}

// What a run in directory (as the system names it) without "CONTCAR" shows
// before its trace.
std::string nocontcar(std::string_view directory) {
  return "forrtl: No such file or directory\n" +
         severeline(errornumber::filenotfound, "file not found", 11, std::string(directory) + "/CONTCAR");
}

// Names under dir that were opened while the watch was set.
class openwatch {
 public:
  explicit openwatch(const fs::path &dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~openwatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool valid() const { return fd_ >= 0; }
  std::vector<std::string> opened() const {
    std::vector<std::string> names;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
      for (char *at = events; at < events + n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(at);
        if (event->len > 0) names.emplace_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

}  // namespace

// The trace reads the tool's own debug information and never an object by a
// name relative to the current directory: the vDSO's name there, as a FIFO
// (whose open would block for good), a file of garbage or a directory, leaves
// a failed run exactly as it is without it, and is never opened.
TEST(Environment, TraceOpensNothingNamedByTheCurrentDirectory) {
  struct object {
    const char *kind;
    std::function<void(const fs::path &)> make;
  };
  const object objects[] = {
      {"a FIFO", [](const fs::path &file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a file of garbage", [](const fs::path &file) { writefile(file, "\x7f" "ELF garbage " + std::string(5000, '\xff')); }},
      {"a directory", [](const fs::path &file) { fs::create_directory(file); }},
  };
  for (const object &o : objects) {
    SCOPED_TRACE(o.kind);
    tempdir dir;
    runoptions options;
    options.inchild = fixedaddresses;
    const runresult without = runtool(dir.path(), options);
    expectfailure(without, errornumber::filenotfound, nocontcar(dir.where()));

    o.make(dir / vdsoname);
    openwatch watch(dir.path());
    if (!watch.valid()) GTEST_SKIP() << "no inotify instance to be had here: " << std::strerror(errno);
    const runresult with = runtool(dir.path(), options);
    EXPECT_TRUE(with.exited) << "killed by signal " << with.termsignal << " (the harness kills a tool that hangs)";
    EXPECT_EQ(with.exitstatus, without.exitstatus);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.out, "");
    for (const std::string &name : watch.opened()) EXPECT_NE(name, vdsoname) << "the run opened it";
  }
}

namespace {

std::string openfailureofscript(const tempdir &dir) {
  return "forrtl: Is a directory\n" + severeline(errornumber::openfailure, "open failure", 12, dir.where() + "/vmdrc.txt");
}

}  // namespace

// Started with standard input, output or error closed, no unit takes that
// descriptor: a diagnostic meant for a closed standard error goes nowhere,
// and "CONTCAR" and "vmdrc.txt" get nothing but what the run writes there.
TEST(Environment, StandardDescriptorClosed) {
  struct closed {
    const char *name;
    std::vector<int> descriptors;
  };
  const closed rows[] = {
      {"standard error", {2}}, {"standard output", {1}}, {"standard input", {0}}, {"all three", {0, 1, 2}}};
  for (const closed &row : rows) {
    SCOPED_TRACE(row.name);
    const bool errclosed = std::find(row.descriptors.begin(), row.descriptors.end(), 2) != row.descriptors.end();
    runoptions options;
    options.inchild = [descriptors = row.descriptors] {
      for (int fd : descriptors) ::close(fd);
    };
    {
      SCOPED_TRACE("vmdrc.txt a directory");
      tempdir dir;
      dir.write("CONTCAR", graphitecontcar());
      fs::create_directory(dir / "vmdrc.txt");
      const runresult r = runtool(dir.path(), options);
      if (errclosed) {
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitstatus, errornumber::openfailure);
        EXPECT_EQ(r.err, "");
      } else {
        expectfailure(r, errornumber::openfailure, openfailureofscript(dir));
      }
      EXPECT_EQ(dir.read("CONTCAR"), graphitecontcar());
      EXPECT_TRUE(fs::is_empty(dir / "vmdrc.txt"));
    }
    {
      SCOPED_TRACE("a good run");
      tempdir dir;
      dir.write("CONTCAR", graphitecontcar());
      expectsuccess(runtool(dir.path(), options));
      EXPECT_EQ(dir.read("CONTCAR"), graphitecontcar());
      EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
    }
  }
}

// With standard input closed and the process held to three descriptors, the
// only number an open can get is 0, which no unit takes: the run ends as for
// any process without a free descriptor.
TEST(Environment, NoDescriptorAboveTheStandardOnes) {
#if CELLREPORT_ASAN
  GTEST_SKIP() << "AddressSanitizer's runtime needs more than three descriptors";
#endif
  tempdir dir;
  dir.write("CONTCAR", graphitecontcar());
  runoptions options;
  options.inchild = [] {
    ::close(0);
    limitresource(RLIMIT_NOFILE, 3);
  };
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, exitstatusof(errornumber::toomanyopenfiles),
                "forrtl: Too many open files\n" + severeline(errornumber::toomanyopenfiles, "too many open files"));
  EXPECT_EQ(dir.read("CONTCAR"), graphitecontcar());
}

namespace {

// Makes a pipe of one page the child's standard error, non-blocking on the
// child's side, with nearly a page already in it, so that the diagnostic
// meets a full pipe; a reader forwards it all to the old standard error, but
// only after a while, so that the tool has long met the full pipe by then.
constexpr std::size_t pipepage = 4096;
const std::string filler(pipepage - 100, '#');

void slowstandarderror() {
  int p[2];
  if (::pipe(p) != 0 || ::fcntl(p[1], F_SETPIPE_SZ, pipepage) < 0) setupfailed(setupstep::descriptors, "a pipe of one page");
  if (::write(p[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
    setupfailed(setupstep::descriptors, "filling the pipe");
  if (::fork() == 0) {
    ::close(p[1]);
    ::usleep(300000);
    char chunk[4096];
    for (ssize_t n; (n = ::read(p[0], chunk, sizeof chunk)) > 0;)
      if (::write(2, chunk, static_cast<std::size_t>(n)) != n) break;
    _exit(0);
  }
  ::close(p[0]);
  ::dup2(p[1], 2);
  ::close(p[1]);
  ::fcntl(2, F_SETFL, ::fcntl(2, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// A non-blocking standard error from the parent that is full when the
// diagnostic comes: the writer waits for room, as a blocking one would, and
// the whole diagnostic arrives.
TEST(Environment, StandardErrorNonBlocking) {
  tempdir dir;
  runoptions options;
  options.inchild = slowstandarderror;
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, errornumber::filenotfound);
  ASSERT_TRUE(r.err.starts_with(filler));
  const splitdiagnostic parts = splittrace(std::string_view(r.err).substr(filler.size()));
  EXPECT_EQ(parts.lines, nocontcar(dir.where()));
  EXPECT_TRUE(istrace(parts.trace));
}

// Standard error a pipe that nobody reads: with SIGPIPE ignored by the parent
// the diagnostic is lost and the run ends with its number; with the default
// action the write kills the tool, as the default says.
TEST(Environment, StandardErrorWithoutReader) {
  struct row {
    void (*disposition)(int);
    bool exited;
    int value;
  };
  for (const row &r : {row{SIG_IGN, true, errornumber::filenotfound}, row{SIG_DFL, false, SIGPIPE}}) {
    SCOPED_TRACE(r.disposition == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE default");
    tempdir dir;
    runoptions options;
    options.inchild = [disposition = r.disposition] {
      int p[2];
      if (::pipe(p) != 0) setupfailed(setupstep::descriptors, "pipe");
      ::close(p[0]);
      ::dup2(p[1], 2);
      ::close(p[1]);
      ::signal(SIGPIPE, disposition);
    };
    const runresult result = runtool(dir.path(), options);
    SKIP_UNLESS_SET_UP(result);
    EXPECT_EQ(result.exited, r.exited);
    EXPECT_EQ(r.exited ? result.exitstatus : result.termsignal, r.value);
    EXPECT_FALSE(dir.exists("vmdrc.txt"));
  }
}

namespace {

// Blocks signal and has one of it pending when the tool starts.
std::function<void()> pendingatstart(int signal) {
  return [signal] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  };
}

void blockeverything() {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace

// A mask inherited from the parent does not switch the handling off: a
// handled signal that was blocked, and sent before the tool even started, is
// reported as soon as the handling is in place.
TEST(Environment, HandledSignalBlockedAtStart) {
  struct row {
    int signal;
    std::string line;
    bool exited;
    int value;
  };
  const row rows[] = {
      {SIGTERM, errorline(errornumber::killed, "process killed (SIGTERM)"), true, 1},
      {SIGINT, errorline(errornumber::interrupted, "process interrupted (SIGINT)"), true, 1},
      {SIGQUIT, errorline(errornumber::quit, "process quit (SIGQUIT)"), false, SIGABRT},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(strsignal(c.signal));
    tempdir dir;
    dir.write("CONTCAR", graphitecontcar());
    runoptions options;
    options.inchild = pendingatstart(c.signal);
    const runresult r = runtool(dir.path(), options);
    EXPECT_EQ(r.exited, c.exited);
    EXPECT_EQ(c.exited ? r.exitstatus : r.termsignal, c.value);
    EXPECT_EQ(splittrace(r.err).lines, c.line);
    EXPECT_TRUE(istrace(splittrace(r.err).trace));
    EXPECT_FALSE(dir.exists("vmdrc.txt"));
  }
}

// Dispositions and masks that a parent may leave, where the tool keeps what
// it finds, change nothing in a good run.
TEST(Environment, InheritedSignalStateOfAGoodRun) {
  struct row {
    const char *name;
    std::function<void()> state;
  };
  const row rows[] = {
      {"SIGCHLD, SIGPIPE, SIGHUP and SIGALRM ignored",
       [] {
         for (int signal : {SIGCHLD, SIGPIPE, SIGHUP, SIGALRM}) ::signal(signal, SIG_IGN);
       }},
      {"SIGINT and SIGQUIT ignored and blocked", both([] { ::signal(SIGINT, SIG_IGN), ::signal(SIGQUIT, SIG_IGN); },
                                                      blockeverything)},
      {"every signal blocked", blockeverything},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    dir.write("CONTCAR", graphitecontcar());
    runoptions options;
    options.inchild = c.state;
    expectsuccess(runtool(dir.path(), options));
    EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
  }
}

// A real fault while the parent had SIGSEGV blocked: without the handler the
// system would end the process silently; the tool reports it.
TEST(Environment, FaultWithSegvBlockedAtStart) {
  if (!lefttothetool(SIGSEGV)) GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself here";
  const runresult r = runinchild([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    cellreport::installfatalsignals();
    storetonowhere();
  });
  EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, errornumber::segmentationfault);
  EXPECT_EQ(splittrace(r.err).lines, severeline(errornumber::segmentationfault, "SIGSEGV, segmentation fault occurred"));
  EXPECT_TRUE(istrace(splittrace(r.err).trace));
}

namespace {

// Runs body on a stack of its own of the given size, with an unmapped page
// below it, so that a walk that needs more faults at a known depth.
void onsmallstack(std::size_t size, void (*body)()) {
  constexpr std::size_t page = 4096;
  char *memory = static_cast<char *>(
      ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (memory == MAP_FAILED || ::mprotect(memory, page, PROT_NONE) != 0) setupfailed(setupstep::memory, "a small stack");
  static ucontext_t caller, callee;
  ::getcontext(&callee);
  callee.uc_stack.ss_sp = memory + page;
  callee.uc_stack.ss_size = size;
  callee.uc_link = &caller;
  ::makecontext(&callee, body, 0);
  ::swapcontext(&caller, &callee);
}

void traceontostdout() {
  static char text[cellreport::diagnosticcapacity];
  const std::size_t used = cellreport::stacktrace(text, 0, sizeof text);
  if (::write(1, text, used) != static_cast<ssize_t>(used)) _exit(1);
}

}  // namespace

// A walk of the stack that runs out of it (a small stack limit, a deep
// failure) faults at once: the fault is caught on the fatal-signal stack, and
// the trace ends with its end text instead of the fault killing the tool.
TEST(Environment, TraceRunsOutOfStack) {
  if (!lefttothetool(SIGSEGV)) GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself here";
  const runresult r = runinchild([] {
    cellreport::installfatalsignals();
    onsmallstack(4096, traceontostdout);
  });
  SKIP_UNLESS_SET_UP(r);
  EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, 0);
  EXPECT_TRUE(istrace(r.out)) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nStack trace terminated abnormally.\n")) << r.out;
}

// Without /proc the trace still reads the tool's own debug information, by
// the absolute name it was started by: the failed run shows the same bytes.
TEST(Environment, WithoutProc) {
#if CELLREPORT_ASAN
  GTEST_SKIP() << "AddressSanitizer's runtime writes its own warnings without /proc";
#endif
  tempdir dir;
  runoptions options;
  options.inchild = fixedaddresses;
  const runresult with = runtool(dir.path(), options);
  options.inchild = both(fixedaddresses, withoutproc);
  const runresult without = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(without) << "; /proc cannot be taken away";
  EXPECT_TRUE(without.exited);
  EXPECT_EQ(without.exitstatus, errornumber::filenotfound);
  EXPECT_EQ(without.err, with.err);
  EXPECT_NE(with.err.find("openunit"), std::string::npos) << with.err;
}

// The current directory's name goes into the diagnostic as it is, whatever
// characters it holds; one that was removed meanwhile gives "./" paths.
TEST(Environment, OddCurrentDirectory) {
  for (const std::string name : {"%s%d%n%x%%", "line\nfeed\ttab", " blanks at both ends "}) {
    SCOPED_TRACE(name);
    tempdir parent;
    fs::create_directory(parent / name);
    expectfailure(runtool(parent / name), errornumber::filenotfound, nocontcar(parent.where() + "/" + name));
  }
  tempdir dir;
  runoptions options;
  options.inchild = [] {
    if (::mkdir("gone", 0755) != 0 || ::chdir("gone") != 0 || ::rmdir("../gone") != 0)
      setupfailed(setupstep::directory, "a current directory removed meanwhile");
  };
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::filenotfound, nocontcar("."));
}
