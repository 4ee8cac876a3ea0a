#include "stepper.hpp"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "childsetup.hpp"
#include "runtool.hpp"
#include "tempdir.hpp"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string demangled(const char *name) {
  int status = 0;
  char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result = text;
  std::free(text);
  return result;
}

template <typename T>
const T *elfat(const std::string &image, std::size_t offset) {
  if (offset + sizeof(T) > image.size()) throw std::runtime_error("ELF file cut short");
  return reinterpret_cast<const T *>(image.data() + offset);
}

}  // namespace

symboltable::symboltable(const std::string &file) {
  const std::string image = readfile(file);
  const auto *header = elfat<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    throw std::runtime_error(file + " is not a 64-bit ELF file");
  pie_ = header->e_type == ET_DYN;
  for (int want : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (int i = 0; i < header->e_shnum; ++i) {
      const auto *section = elfat<Elf64_Shdr>(image, header->e_shoff + static_cast<std::size_t>(i) * sizeof(Elf64_Shdr));
      if (static_cast<int>(section->sh_type) != want) continue;
      const auto *strings = elfat<Elf64_Shdr>(image, header->e_shoff + section->sh_link * sizeof(Elf64_Shdr));
      for (std::size_t n = 0; n < section->sh_size / sizeof(Elf64_Sym); ++n) {
        const auto *symbol = elfat<Elf64_Sym>(image, section->sh_offset + n * sizeof(Elf64_Sym));
        if (ELF64_ST_TYPE(symbol->st_info) != STT_FUNC || symbol->st_value == 0) continue;
        routines_.push_back({symbol->st_value, symbol->st_size,
                             demangled(image.c_str() + strings->sh_offset + symbol->st_name)});
      }
    }
    if (!routines_.empty()) break;
  }
  std::sort(routines_.begin(), routines_.end(), [](const routine &a, const routine &b) { return a.address < b.address; });
}

std::optional<symboltable::routine> symboltable::find(const std::string &name) const {
  for (const routine &r : routines_)
    if (r.name.find("[clone") != std::string::npos) continue;
    else if (r.name == name || (r.name.starts_with(name) && r.name.size() > name.size() && r.name[name.size()] == '('))
      return r;
  return std::nullopt;
}

const symboltable::routine *symboltable::at(std::uintptr_t address) const {
  auto it = std::upper_bound(routines_.begin(), routines_.end(), address,
                             [](std::uintptr_t a, const routine &r) { return a < r.address; });
  if (it == routines_.begin()) return nullptr;
  --it;
  return address < it->address + std::max<std::size_t>(it->size, 1) ? &*it : nullptr;
}

namespace {

// Kills the child if the stepping outlives its bound, so that a tool that
// hangs fails the test instead of blocking it.
class watchdog {
 public:
  watchdog(pid_t pid, int timeoutms)
      : thread_([this, pid, timeoutms] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::milliseconds(timeoutms), [this] { return stopped_; }))
            ::kill(pid, SIGKILL);
        }) {}
  ~watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopped_ = false;
  std::thread thread_;
};

// Single steps are slow (a sanitized run on a loaded machine takes minutes for
// a few hundred thousand): the stepping has a bound of its own, far above any
// run's.
constexpr int steppingbound = 300000;

// A traced child: its stops, its registers and its memory. After the stepping
// it runs free for at most timeoutms.
class tracee {
 public:
  tracee(const fs::path &dir, int timeoutms)
      : binary_(toolbinary()), symbols_(binary_), child_([this, dir] { becometraced(dir); }, timeoutms) {
    pid_ = child_.pid();
    wait();  // the stop at the exec
    if (!alive_) return;  // the set-up failed: its status is the result
    ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_EXITKILL);
    if (symbols_.positionindependent()) base_ = loadbase();
  }
  // One never collected is killed by its child's end; one already reaped is
  // only read out.
  ~tracee() {
    if (!alive_ && !collected_) (void)child_.reaped(status_);
  }
  tracee(const tracee &) = delete;
  tracee &operator=(const tracee &) = delete;

  bool alive() const { return alive_; }

  // Runs to the hit-th arrival at routine; false when the run ends first.
  bool runto(const std::string &routine, int hit) {
    const auto found = symbols_.find(routine);
    if (!found) throw std::runtime_error("no routine " + routine + " in " + binary_);
    const std::uintptr_t address = found->address + base_;
    for (int arrival = 1; arrival <= hit; ++arrival) {
      const long word = ::ptrace(PTRACE_PEEKTEXT, pid_, address, nullptr);
      ::ptrace(PTRACE_POKETEXT, pid_, address, (word & ~0xffL) | 0xcc);
      bool there = false;
      while (alive_ && !there) {
        resume(PTRACE_CONT);
        there = alive_ && pc() == address + 1;
      }
      if (!alive_) return false;
      ::ptrace(PTRACE_POKETEXT, pid_, address, word);
      setpc(address);
      if (arrival < hit && !step()) return false;
    }
    return true;
  }

  bool step() {
    resume(PTRACE_SINGLESTEP);
    return alive_;
  }

  // Single-steps until the program counter is in callee (see instant).
  bool stepinto(const std::string &callee) {
    const auto found = symbols_.find(callee);
    const auto inside = [&](std::uintptr_t pc) {
      if (found) return pc >= found->address + base_ && pc < found->address + base_ + std::max<std::size_t>(found->size, 1);
      return pc < base_ || symbols_.at(pc - base_) == nullptr;
    };
    while (step())
      if (inside(pc())) return true;
    return false;
  }

  std::uintptr_t pc() const { return registers().rip; }
  std::uintptr_t sp() const { return registers().rsp; }
  std::uintptr_t base() const { return base_; }

  // The signal goes with the next resumption.
  void deliver(int signal, bool fault) {
    if (fault) {
      siginfo_t info;
      std::memset(&info, 0, sizeof info);
      info.si_signo = signal;
      info.si_code = signal == SIGBUS ? static_cast<int>(BUS_ADRERR) : static_cast<int>(SEGV_MAPERR);
      info.si_addr = reinterpret_cast<void *>(16);
      ::ptrace(PTRACE_SETSIGINFO, pid_, nullptr, &info);
    }
    pending_ = signal;
  }

  runresult letgo() {
    ::ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void *>(static_cast<long>(pending_)));
    collected_ = true;
    return child_.wait();
  }

  // The run's end: after the stepping met it, or at once.
  runresult collect() {
    collected_ = true;
    if (!alive_) return child_.reaped(status_);
    return child_.wait();
  }

  pid_t pid() const { return pid_; }

 private:
  // In the child: the standard input empty, no descriptor but the standard
  // three, the directory to run in, no address-space randomisation, then the
  // exec under the test's trace.
  void becometraced(const fs::path &dir) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::close_range(3, ~0U, 0);
    enterdirectory(dir);
    ::personality(ADDR_NO_RANDOMIZE);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) setupfailed(setupstep::trace, "ptrace(PTRACE_TRACEME)");
    char *args[] = {binary_.data(), nullptr};
    ::execv(binary_.c_str(), args);
    setupfailed(setupstep::exec, "execv " + binary_);
  }

  std::uintptr_t loadbase() const {
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    const std::string path = fs::canonical(binary_).string();
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode >> name;
      if (name == path && std::stoull(offset, nullptr, 16) == 0) return std::stoull(range, nullptr, 16);
    }
    throw std::runtime_error("the tool's image is not in its maps");
  }

  user_regs_struct registers() const {
    user_regs_struct regs;
    ::ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
    return regs;
  }

  void setpc(std::uintptr_t address) {
    user_regs_struct regs;
    ::ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
    regs.rip = address;
    ::ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
  }

  // Resumes with the pending signal, if any, and waits for the next stop. A
  // signal the tool raises itself stops it too; it is passed on with the
  // resumption after.
  void resume(__ptrace_request how) {
    const long signal = pending_;
    pending_ = 0;
    ::ptrace(how, pid_, nullptr, reinterpret_cast<void *>(signal));
    wait();
  }

  void wait() {
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status_)) {
      const int signal = WSTOPSIG(status_);
      if (signal != SIGTRAP) pending_ = signal;
      return;
    }
    alive_ = false;
  }

  std::string binary_;
  symboltable symbols_;
  startedchild child_;
  std::uintptr_t base_ = 0;
  pid_t pid_ = -1;
  int status_ = 0;
  int pending_ = 0;
  bool alive_ = true;
  bool collected_ = false;
};

bool reach(tracee &child, const instant &at) {
  if (!child.runto(at.routine.empty() ? "main" : at.routine, at.hit)) return false;
  if (!at.callee.empty() && !child.stepinto(at.callee)) return false;
  for (long n = 0; n < at.steps; ++n)
    if (!child.step()) return false;
  return true;
}

}  // namespace

steppedresult runwithsignals(const fs::path &dir, const std::vector<delivery> &deliveries, int timeoutms) {
  tracee child(dir, timeoutms);
  steppedresult outcome;
  {
    watchdog bound(child.pid(), steppingbound);
    outcome.reached = true;
    for (const delivery &d : deliveries) {
      if (!reach(child, d.at)) {
        outcome.reached = false;
        break;
      }
      child.deliver(d.signal, d.fault);
    }
  }
  outcome.result = outcome.reached ? child.letgo() : child.collect();
  return outcome;
}

std::vector<std::uintptr_t> instructiontrace(const fs::path &dir) {
  tracee child(dir, 20000);
  std::vector<std::uintptr_t> trace;
  watchdog bound(child.pid(), steppingbound);
  if (!child.runto("main", 1)) return trace;
  do {
    trace.push_back(child.pc() - child.base());
  } while (child.step());
  return trace;
}

long instructionsuntilreturn(const fs::path &dir, const std::string &routine, int hit) {
  tracee child(dir, 20000);
  watchdog bound(child.pid(), steppingbound);
  if (!child.runto(routine, hit)) return -1;
  const std::uintptr_t entry = child.sp();  // the return address is on top
  long steps = 0;
  while (child.step()) {
    ++steps;
    if (child.sp() > entry) break;
  }
  return steps;
}

std::optional<std::string> cannottrace() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) setupfailed(setupstep::trace, "ptrace(PTRACE_TRACEME)");
    ::raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSTOPPED(status)) {
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    ::waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  return std::string("cannot be traced by the test: this process may not trace a child of its own (ptrace refused)");
}

}  // namespace testsupport
