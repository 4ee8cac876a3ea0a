// Fatal signals: sent to the real binary while it waits in a read, raised by
// real faults in a child, and held off an allocation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "childrun.hpp"
#include "diagnostics.hpp"
#include "runtool.hpp"
#include "signals.hpp"
#include "tracecheck.hpp"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// AddressSanitizer takes some signals for itself (SIGSEGV, SIGBUS and SIGFPE
// unless its options say otherwise), and the tool then never sees them.
bool lefttothetool(int signal) {
#if defined(__SANITIZE_ADDRESS__)
  const char *flag = signal == SIGSEGV ? "handle_segv=0"
                     : signal == SIGBUS ? "handle_sigbus=0"
                     : signal == SIGFPE ? "handle_sigfpe=0"
                                        : nullptr;
  const char *options = std::getenv("ASAN_OPTIONS");
  return flag == nullptr || (options != nullptr && std::strstr(options, flag) != nullptr);
#else
  (void)signal;
  return true;
#endif
}

std::string readproc(pid_t pid, const char *what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::string text;
  std::getline(in, text);
  return text;
}

// True once the tool (not the forked test before its exec) waits in read(2).
bool waitforread(pid_t pid) {
  const std::string binary = fs::canonical(toolbinary()).string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe == binary && readproc(pid, "syscall").starts_with("0 ")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void defaultinterrupts() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
}

// Starts the tool on a FIFO, so that it blocks reading the title, and sends it
// the signals one after another; before each later one it must still wait.
runresult signalled(std::initializer_list<int> signals, std::function<void()> inchild = defaultinterrupts) {
  tempdir dir;
  if (::mkfifo((dir / "CONTCAR").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  runoptions options;
  options.inchild = std::move(inchild);
  runningtool tool(dir.path(), options);
  if (!waitforread(tool.pid())) throw std::runtime_error("the tool never waited in its read");
  bool first = true;
  for (int signal : signals) {
    if (!first) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!waitforread(tool.pid())) throw std::runtime_error("the tool stopped waiting");
    }
    first = false;
    ::kill(tool.pid(), signal);
  }
  runresult r = tool.wait();
  if (dir.exists("vmdrc.txt")) r.out += "[vmdrc.txt created]";
  return r;
}

bool hasroutine(std::string_view trace, std::string_view name) {
  for (std::size_t at = trace.find('\n'); at != std::string_view::npos; at = trace.find('\n', at + 1)) {
    const std::string_view row = trace.substr(at + 1);
    if (row.size() > 54 && row.substr(37, 17).starts_with(name) && row[37 + name.size()] == ' ') return true;
  }
  return false;
}

struct ending {
  bool exited;
  int value;  // exit status or signal
};

void expectending(const runresult &r, ending end) {
  if (end.exited) {
    EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
    EXPECT_EQ(r.exitstatus, end.value);
  } else {
    EXPECT_FALSE(r.exited) << "exited with " << r.exitstatus;
    EXPECT_EQ(r.termsignal, end.value);
  }
}

}  // namespace

// Each handled signal: its line, a trace that runs through the interrupted
// read back to the main routine, and its own end.
TEST(Signals, SentToTheWaitingTool) {
  struct sent {
    int signal;
    const char *line;
    ending end;
  };
  const sent cases[] = {
      {SIGTERM, "forrtl: error (78): process killed (SIGTERM)\n", {true, 1}},
      {SIGINT, "forrtl: error (69): process interrupted (SIGINT)\n", {true, 1}},
      {SIGQUIT, "forrtl: error (79): process quit (SIGQUIT)\n", {false, SIGABRT}},
      {SIGABRT, "forrtl: error (76): Abort trap signal\n", {false, SIGABRT}},
      {SIGILL, "forrtl: severe (168): Program Exception - illegal instruction\n", {true, 168}},
      {SIGSEGV, "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n", {true, 174}},
  };
  for (const sent &c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    if (!lefttothetool(c.signal)) continue;
    const runresult r = signalled({c.signal});
    expectending(r, c.end);
    EXPECT_EQ(r.out, "");
    const splitdiagnostic parts = splittrace(r.err);
    EXPECT_EQ(parts.lines, c.line);
    EXPECT_TRUE(istrace(parts.trace));
    EXPECT_TRUE(hasroutine(parts.trace, "mainroutine")) << parts.trace;
  }
}

// A SIGFPE sent from outside carries no kind: the trap number saved with the
// context decides, and the level of the number decides the end.
TEST(Signals, SentFloatingPointSignal) {
  if (!lefttothetool(SIGFPE)) GTEST_SKIP() << "AddressSanitizer handles SIGFPE itself here";
  const runresult r = signalled({SIGFPE});
  const splitdiagnostic parts = splittrace(r.err);
  EXPECT_TRUE(istrace(parts.trace));
  bool known = false;
  for (std::int32_t number : {65, 70, 71, 72, 73, 74, 75, 138, 140}) {
    char line[128];
    if (std::string_view(line, cellreport::composediagnostic(line, sizeof line, number, 0, {})) != parts.lines)
      continue;
    known = true;
    if (cellreport::findmessage(number)->level == 4)
      expectending(r, {true, number});
    else
      expectending(r, {false, SIGABRT});
  }
  EXPECT_TRUE(known) << parts.lines;
}

// Signals the tool leaves alone kill it silently; signals that were ignored
// at the start stay ignored.
TEST(Signals, LeftAlone) {
  for (int signal : {SIGBUS, SIGUSR1, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    if (!lefttothetool(signal)) continue;
    const runresult r = signalled({signal});
    expectending(r, {false, signal});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const runresult r = signalled({signal, SIGTERM}, [signal] {
      defaultinterrupts();
      ::signal(signal, SIG_IGN);
    });
    expectending(r, {true, 1});
    EXPECT_EQ(splittrace(r.err).lines, "forrtl: error (78): process killed (SIGTERM)\n");
  }
}

namespace {

runresult inhandledchild(const std::function<void()> &body) {
  return runinchild([&] {
    cellreport::installfatalsignals();
    body();
  });
}

[[gnu::noinline]] void divideintegerbyzero() {
  unsigned eax = 1, zero = 0;
  asm volatile("xorl %%edx, %%edx\n\tdivl %1" : "+a"(eax) : "r"(zero) : "rdx");
}

// Runs code placed on a page of the given protection.
[[gnu::noinline]] void jumpto(unsigned char first, int protection) {
  void *page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(250);
  std::memset(page, first, 4096);
  ::mprotect(page, 4096, protection);
  reinterpret_cast<void (*)()>(page)();
}

volatile double arithmeticresult;

[[gnu::noinline]] void unmaskedarithmetic(unsigned mask, double a, double b, char operation) {
  _mm_setcsr(_mm_getcsr() & ~mask);
  volatile double x = a, y = b;
  arithmeticresult = operation == '*' ? x * y : x / y;
}

// A store to an address nothing is mapped at.
[[gnu::noinline]] void storetonowhere() {
  int *volatile nowhere = reinterpret_cast<int *>(16);
  *nowhere = 1;
}

}  // namespace

// Faults of the processor, classified by the signal's information.
TEST(Signals, RealFaults) {
  if (!lefttothetool(SIGSEGV) || !lefttothetool(SIGFPE))
    GTEST_SKIP() << "AddressSanitizer handles the fault signals itself here";
  struct fault {
    const char *name;
    std::function<void()> body;
    const char *line;
    ending end;
  };
  const fault faults[] = {
      {"integer divide", divideintegerbyzero, "forrtl: severe (71): integer divide by zero\n", {true, 71}},
      {"illegal instruction", [] { __builtin_trap(); }, "forrtl: severe (168): Program Exception - illegal instruction\n",
       {true, 168}},
      {"bad address", storetonowhere,
       "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n", {true, 174}},
      {"instruction 0x62", [] { jumpto(0x62, PROT_READ); }, "forrtl: severe (154): array index out of bounds\n",
       {true, 154}},
      {"unreadable instruction", [] { jumpto(0x62, PROT_NONE); },
       "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n", {true, 174}},
      {"floating divide", [] { unmaskedarithmetic(0x0200, 1.0, 0.0, '/'); },
       "forrtl: error (73): floating divide by zero\n", {false, SIGABRT}},
      {"floating invalid", [] { unmaskedarithmetic(0x0080, 0.0, 0.0, '/'); }, "forrtl: error (65): floating invalid\n",
       {false, SIGABRT}},
      {"floating overflow", [] { unmaskedarithmetic(0x0400, 1e300, 1e300, '*'); },
       "forrtl: error (72): floating overflow\n", {false, SIGABRT}},
      {"floating underflow", [] { unmaskedarithmetic(0x0800, 1e-300, 1e-300, '*'); },
       "forrtl: error (74): floating underflow\n", {false, SIGABRT}},
      {"floating inexact", [] { unmaskedarithmetic(0x1000, 1.0, 3.0, '/'); }, "forrtl: error (140): floating inexact\n",
       {false, SIGABRT}},
  };
  for (const fault &f : faults) {
    SCOPED_TRACE(f.name);
    const runresult r = inhandledchild(f.body);
    expectending(r, f.end);
    const splitdiagnostic parts = splittrace(r.err);
    EXPECT_EQ(parts.lines, f.line);
    EXPECT_TRUE(istrace(parts.trace));
  }
}

// A signal that arrives inside an allocation waits for its end, also through
// nested allocations; a fault there is handled once it has recurred enough.
TEST(Signals, HeldOffAnAllocation) {
  const runresult held = inhandledchild([] {
    {
      cellreport::allocationguard outer;
      {
        cellreport::allocationguard inner;
        ::raise(SIGTERM);
        (void)!::write(STDERR_FILENO, "inner done\n", 11);
      }
      (void)!::write(STDERR_FILENO, "outer done\n", 11);
    }
    (void)!::write(STDERR_FILENO, "not reached\n", 12);
  });
  expectending(held, {true, 1});
  const splitdiagnostic parts = splittrace(held.err);
  EXPECT_EQ(parts.lines, "inner done\nouter done\nforrtl: error (78): process killed (SIGTERM)\n");
  EXPECT_TRUE(istrace(parts.trace));

  if (!lefttothetool(SIGSEGV)) GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself here";
  const runresult fault = inhandledchild([] {
    cellreport::allocationguard guard;
    storetonowhere();
  });
  expectending(fault, {true, 174});
  EXPECT_EQ(splittrace(fault.err).lines, "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n");
}

// The kind of a SIGFPE from its code, or from the trap number and the saved
// floating-point state when the code reports none.
TEST(Signals, FloatingPointKinds) {
  constexpr unsigned allmasked = 0x3F, x87clear = 0, mxcsrmasked = 0x1F80;
  struct kind {
    int code;
    long trapno;
    unsigned status, control, mxcsr;
    std::int32_t number;
  };
  const kind kinds[] = {
      {FPE_INTDIV, 99, 0, allmasked, mxcsrmasked, 71},
      {FPE_INTOVF, 99, 0, allmasked, mxcsrmasked, 70},
      {FPE_FLTDIV, 99, 0, allmasked, mxcsrmasked, 73},
      {FPE_FLTOVF, 99, 0, allmasked, mxcsrmasked, 72},
      {FPE_FLTUND, 99, 0, allmasked, mxcsrmasked, 74},
      {FPE_FLTRES, 99, 0, allmasked, mxcsrmasked, 140},
      {FPE_FLTINV, 99, 0, allmasked, mxcsrmasked, 65},
      {FPE_FLTSUB, 99, 0, allmasked, mxcsrmasked, 138},
      // Sent, x87 trap: the first flag that is set and unmasked, invalid first.
      {0, 16, 0x3D, 0x00, mxcsrmasked, 65},
      {0, 16, 0x3C, 0x00, mxcsrmasked, 73},
      {0, 16, 0x3C, 0x04, mxcsrmasked, 72},
      {0, 16, 0x30, 0x00, mxcsrmasked, 74},
      {0, 16, 0x20, 0x00, mxcsrmasked, 140},
      // Sent, SIMD trap: the same in MXCSR, masks seven bits up.
      {0, 19, 0, allmasked, 0x1F80 & ~0x0200u, 75},
      {0, 19, 0, allmasked, (0x1F80 & ~0x0200u) | 0x04, 73},
      {0, 19, 0, allmasked, 0x1F80 | 0x04, 75},
      {0, 19, 0, allmasked, 0x0000 | 0x21, 65},
      // Nothing unmasked: the trap number, then any x87 flag, else 75.
      {0, 16, 0x08, allmasked, mxcsrmasked, 72},
      {0, 16, 0x00, allmasked, mxcsrmasked, 75},
      {0, 0, 0, allmasked, mxcsrmasked, 71},
      {0, 4, 0, allmasked, mxcsrmasked, 70},
      {0, 14, 0x3F, x87clear, 0x3F, 75},
      // A code of its own kind, or none known: the trap number alone.
      {SI_TKILL, 16, 0x10, x87clear, mxcsrmasked, 74},
      {SI_TKILL, 19, 0, allmasked, 0x04, 75},
      {SI_QUEUE, 0, 0, allmasked, mxcsrmasked, 71},
      {FPE_FLTUNK, 4, 0, allmasked, mxcsrmasked, 70},
  };
  for (const kind &k : kinds) {
    SCOPED_TRACE(::testing::Message() << "code " << k.code << " trap " << k.trapno << " status " << k.status
                                      << " control " << k.control << " mxcsr " << k.mxcsr);
    EXPECT_EQ(cellreport::fpenumber(k.code, k.trapno, k.status, k.control, k.mxcsr), k.number);
  }
}
