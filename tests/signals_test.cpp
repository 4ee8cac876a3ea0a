// Fatal signals: sent to the real binary while it waits in a read, raised by
// real faults in a child, and held off an allocation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "childrun.hpp"
#include "childsetup.hpp"
#include "diagnosticline.hpp"
#include "errornumbers.hpp"
#include "fpmode.hpp"
#include "runtool.hpp"
#include "sanitizers.hpp"
#include "allocationguard.hpp"
#include "signals.hpp"
#include "tempdir.hpp"
#include "tracecheck.hpp"

using namespace testsupport;
namespace fs = std::filesystem;
namespace errornumber = cellreport::errornumber;
namespace fpmode = cellreport::fpmode;

namespace {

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
  // The whole name, then a blank: of the column, or the separator after it.
  for (const std::string_view row : tracerows(trace)) {
    if (row.size() > routinecolumn.at + routinecolumn.width && columnof(row, routinecolumn).starts_with(name) &&
        row[routinecolumn.at + name.size()] == ' ')
      return true;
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

namespace {

std::string signalname(int signal) { return std::string("SIG") + ::sigabbrev_np(signal); }

// What a signal sent to the tool should show.
struct sent {
  int signal;
  std::string line;
  ending end;
};

void PrintTo(const sent &c, std::ostream *out) { *out << signalname(c.signal); }

class SentToTheWaitingTool : public testing::TestWithParam<sent> {};

}  // namespace

// Each handled signal: its line, a trace that runs through the interrupted
// read back to the main routine, and its own end.
TEST_P(SentToTheWaitingTool, ReportedWithATrace) {
  const sent &c = GetParam();
  if (!lefttothetool(c.signal)) GTEST_SKIP() << "AddressSanitizer handles " << signalname(c.signal) << " itself here";
  const runresult r = signalled({c.signal});
  expectending(r, c.end);
  EXPECT_EQ(r.out, "");
  const splitdiagnostic parts = splittrace(r.err);
  EXPECT_EQ(parts.lines, c.line);
  EXPECT_TRUE(istrace(parts.trace));
  EXPECT_TRUE(hasroutine(parts.trace, "mainroutine")) << parts.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SentToTheWaitingTool,
    testing::Values(sent{SIGTERM, errorline(errornumber::killed, "process killed (SIGTERM)"), {true, 1}},
                    sent{SIGINT, errorline(errornumber::interrupted, "process interrupted (SIGINT)"), {true, 1}},
                    sent{SIGQUIT, errorline(errornumber::quit, "process quit (SIGQUIT)"), {false, SIGABRT}},
                    sent{SIGABRT, errorline(errornumber::aborttrap, "Abort trap signal"), {false, SIGABRT}},
                    sent{SIGILL, severeline(errornumber::illegalinstruction, "Program Exception - illegal instruction"),
                         {true, errornumber::illegalinstruction}},
                    sent{SIGSEGV, severeline(errornumber::segmentationfault, "SIGSEGV, segmentation fault occurred"),
                         {true, errornumber::segmentationfault}}),
    [](const testing::TestParamInfo<sent> &info) { return signalname(info.param.signal); });

namespace {

// Traps of the processor taken in the child before the tool starts: the trap
// number stays with the thread through exec and is saved with the context of
// a signal that arrives later.
void breakpointtrap() {
  ::signal(SIGTRAP, +[](int) {});
  asm volatile("int3");
}

void divideerrortrap() {
  struct sigaction action {};
  action.sa_sigaction = +[](int, siginfo_t *, void *context) {
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP] += 2;  // past "divl %ecx"
  };
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGFPE, &action, nullptr);
  asm volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tdivl %%ecx" : : "c"(0) : "eax", "edx");
  ::signal(SIGFPE, SIG_DFL);
}

}  // namespace

// A SIGFPE sent from outside carries no kind: the trap number saved with the
// context decides, and the level of the number decides the end.
TEST(Signals, SentFloatingPointSignal) {
  if (!lefttothetool(SIGFPE)) GTEST_SKIP() << "AddressSanitizer handles SIGFPE itself here";
  struct sentfpe {
    const char *lasttrap;
    void (*trap)();
    std::string line;
    ending end;
  };
  const sentfpe cases[] = {
      {"breakpoint", breakpointtrap, errorline(errornumber::floatingpoint, "floating point exception"),
       {false, SIGABRT}},
      {"divide error", divideerrortrap, severeline(errornumber::integerdividebyzero, "integer divide by zero"),
       {true, errornumber::integerdividebyzero}},
  };
  for (const sentfpe &c : cases) {
    SCOPED_TRACE(c.lasttrap);
    const runresult r = signalled({SIGFPE}, [trap = c.trap] {
      defaultinterrupts();
      trap();
    });
    expectending(r, c.end);
    const splitdiagnostic parts = splittrace(r.err);
    EXPECT_EQ(parts.lines, c.line);
    EXPECT_TRUE(istrace(parts.trace));
  }
}

namespace {

class LeftAlone : public testing::TestWithParam<int> {};

}  // namespace

// Signals the tool leaves alone kill it silently.
TEST_P(LeftAlone, KillsSilently) {
  const int signal = GetParam();
  if (!lefttothetool(signal)) GTEST_SKIP() << "AddressSanitizer handles " << signalname(signal) << " itself here";
  const runresult r = signalled({signal});
  expectending(r, {false, signal});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, LeftAlone, testing::Values(SIGBUS, SIGUSR1, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) { return signalname(info.param); });

// Signals that were ignored at the start stay ignored.
TEST(Signals, IgnoredAtTheStartStayIgnored) {
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const runresult r = signalled({signal, SIGTERM}, [signal] {
      defaultinterrupts();
      ::signal(signal, SIG_IGN);
    });
    expectending(r, {true, 1});
    EXPECT_EQ(splittrace(r.err).lines, errorline(errornumber::killed, "process killed (SIGTERM)"));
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
  if (page == MAP_FAILED) setupfailed(setupstep::memory, "a page for the instructions");
  std::memset(page, first, 4096);
  ::mprotect(page, 4096, protection);
  reinterpret_cast<void (*)()>(page)();
}

volatile double arithmeticresult;

// The arithmetic with the exception of flag unmasked: it traps.
[[gnu::noinline]] void unmaskedarithmetic(unsigned flag, double a, double b, char operation) {
  const fpmode::scopedmode unmasked(0, flag << fpmode::maskshift);
  volatile double x = a, y = b;
  arithmeticresult = operation == '*' ? x * y : x / y;
}

}  // namespace

// Faults of the processor, classified by the signal's information.
TEST(Signals, RealFaults) {
  if (!lefttothetool(SIGSEGV) || !lefttothetool(SIGFPE))
    GTEST_SKIP() << "AddressSanitizer handles the fault signals itself here";
  struct fault {
    const char *name;
    std::function<void()> body;
    std::string line;
    ending end;
  };
  const std::string illegal = severeline(errornumber::illegalinstruction, "Program Exception - illegal instruction");
  const std::string segv = severeline(errornumber::segmentationfault, "SIGSEGV, segmentation fault occurred");
  const fault faults[] = {
      {"integer divide", divideintegerbyzero, severeline(errornumber::integerdividebyzero, "integer divide by zero"),
       {true, errornumber::integerdividebyzero}},
      {"illegal instruction", [] { __builtin_trap(); }, illegal, {true, errornumber::illegalinstruction}},
      {"bad address", storetonowhere, segv, {true, errornumber::segmentationfault}},
      {"instruction 0x62", [] { jumpto(0x62, PROT_READ); },
       severeline(errornumber::arraybounds, "array index out of bounds"), {true, errornumber::arraybounds}},
      {"unreadable instruction", [] { jumpto(0x62, PROT_NONE); }, segv, {true, errornumber::segmentationfault}},
      {"floating divide", [] { unmaskedarithmetic(fpmode::dividebyzeroflag, 1.0, 0.0, '/'); },
       errorline(errornumber::floatdividebyzero, "floating divide by zero"), {false, SIGABRT}},
      {"floating invalid", [] { unmaskedarithmetic(fpmode::invalidflag, 0.0, 0.0, '/'); },
       errorline(errornumber::floatinvalid, "floating invalid"), {false, SIGABRT}},
      {"floating overflow", [] { unmaskedarithmetic(fpmode::overflowflag, 1e300, 1e300, '*'); },
       errorline(errornumber::floatoverflow, "floating overflow"), {false, SIGABRT}},
      {"floating underflow", [] { unmaskedarithmetic(fpmode::underflowflag, 1e-300, 1e-300, '*'); },
       errorline(errornumber::floatunderflow, "floating underflow"), {false, SIGABRT}},
      {"floating inexact", [] { unmaskedarithmetic(fpmode::inexactflag, 1.0, 3.0, '/'); },
       errorline(errornumber::floatinexact, "floating inexact"), {false, SIGABRT}},
  };
  for (const fault &f : faults) {
    SCOPED_TRACE(f.name);
    const runresult r = inhandledchild(f.body);
    SKIP_UNLESS_SET_UP(r);
    expectending(r, f.end);
    const splitdiagnostic parts = splittrace(r.err);
    EXPECT_EQ(parts.lines, f.line);
    EXPECT_TRUE(istrace(parts.trace));
  }
}

// A signal that arrives inside an allocation waits for its end, also through
// nested allocations.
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
  EXPECT_EQ(parts.lines, "inner done\nouter done\n" + errorline(errornumber::killed, "process killed (SIGTERM)"));
  EXPECT_TRUE(istrace(parts.trace));
}

// A fault inside an allocation is handled once it has recurred enough.
TEST(Signals, AFaultInsideAnAllocation) {
  if (!lefttothetool(SIGSEGV)) GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself here";
  const runresult fault = inhandledchild([] {
    cellreport::allocationguard guard;
    storetonowhere();
  });
  expectending(fault, {true, errornumber::segmentationfault});
  EXPECT_EQ(splittrace(fault.err).lines,
            severeline(errornumber::segmentationfault, "SIGSEGV, segmentation fault occurred"));
}

// The kind of a SIGFPE from its code, or from the trap number and the saved
// floating-point state when the code reports none.
TEST(Signals, FloatingPointKinds) {
  using namespace errornumber;
  using fpmode::dividebyzeroflag, fpmode::invalidflag, fpmode::overflowflag, fpmode::underflowflag,
      fpmode::inexactflag, fpmode::maskshift;
  // The x87 control word masks with the flags' own bits, MXCSR seven bits up.
  constexpr unsigned allmasked = fpmode::exceptionflags, x87clear = 0, mxcsrmasked = fpmode::exceptionmasks;
  constexpr unsigned allflags = fpmode::exceptionflags;
  constexpr unsigned allkinds = invalidflag | dividebyzeroflag | overflowflag | underflowflag | inexactflag;
  constexpr long dividetrap = 0, overflowtrap = 4, pagefaulttrap = 14, x87trap = 16, simdtrap = 19, othertrap = 99;
  struct kind {
    int code;
    long trapno;
    unsigned status, control, mxcsr;
    std::int32_t number;
  };
  const kind kinds[] = {
      {FPE_INTDIV, othertrap, 0, allmasked, mxcsrmasked, integerdividebyzero},
      {FPE_INTOVF, othertrap, 0, allmasked, mxcsrmasked, integeroverflow},
      {FPE_FLTDIV, othertrap, 0, allmasked, mxcsrmasked, floatdividebyzero},
      {FPE_FLTOVF, othertrap, 0, allmasked, mxcsrmasked, floatoverflow},
      {FPE_FLTUND, othertrap, 0, allmasked, mxcsrmasked, floatunderflow},
      {FPE_FLTRES, othertrap, 0, allmasked, mxcsrmasked, floatinexact},
      {FPE_FLTINV, othertrap, 0, allmasked, mxcsrmasked, floatinvalid},
      {FPE_FLTSUB, othertrap, 0, allmasked, mxcsrmasked, boundstrap},
      // Sent, x87 trap: the first flag that is set and unmasked, invalid first.
      {0, x87trap, allkinds, x87clear, mxcsrmasked, floatinvalid},
      {0, x87trap, allkinds & ~invalidflag, x87clear, mxcsrmasked, floatdividebyzero},
      {0, x87trap, allkinds & ~invalidflag, dividebyzeroflag, mxcsrmasked, floatoverflow},
      {0, x87trap, underflowflag | inexactflag, x87clear, mxcsrmasked, floatunderflow},
      {0, x87trap, inexactflag, x87clear, mxcsrmasked, floatinexact},
      // Sent, SIMD trap: the same in MXCSR, masks seven bits up.
      {0, simdtrap, 0, allmasked, mxcsrmasked & ~(dividebyzeroflag << maskshift), floatingpoint},
      {0, simdtrap, 0, allmasked, (mxcsrmasked & ~(dividebyzeroflag << maskshift)) | dividebyzeroflag,
       floatdividebyzero},
      {0, simdtrap, 0, allmasked, mxcsrmasked | dividebyzeroflag, floatingpoint},
      {0, simdtrap, 0, allmasked, invalidflag | inexactflag, floatinvalid},
      // Nothing unmasked: the trap number, then any x87 flag, else 75.
      {0, x87trap, overflowflag, allmasked, mxcsrmasked, floatoverflow},
      {0, x87trap, 0, allmasked, mxcsrmasked, floatingpoint},
      {0, dividetrap, 0, allmasked, mxcsrmasked, integerdividebyzero},
      {0, overflowtrap, 0, allmasked, mxcsrmasked, integeroverflow},
      {0, pagefaulttrap, allflags, x87clear, allflags, floatingpoint},
      // A code of its own kind, or none known: the trap number alone.
      {SI_TKILL, x87trap, underflowflag, x87clear, mxcsrmasked, floatunderflow},
      {SI_TKILL, simdtrap, 0, allmasked, dividebyzeroflag, floatingpoint},
      {SI_QUEUE, dividetrap, 0, allmasked, mxcsrmasked, integerdividebyzero},
      {FPE_FLTUNK, overflowtrap, 0, allmasked, mxcsrmasked, integeroverflow},
  };
  for (const kind &k : kinds) {
    SCOPED_TRACE(::testing::Message() << "code " << k.code << " trap " << k.trapno << " status " << k.status
                                      << " control " << k.control << " mxcsr " << k.mxcsr);
    EXPECT_EQ(cellreport::fpenumber(k.code, k.trapno, k.status, k.control, k.mxcsr), k.number);
  }
}
