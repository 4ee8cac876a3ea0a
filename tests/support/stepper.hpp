#pragma once
// Runs the tool under ptrace so that a signal arrives at one chosen
// instruction: counted in single steps from the entry of main, or at the n-th
// arrival at a routine of the executable. Instants are repeatable: the child
// runs without address-space randomisation, in the same directory layout and
// environment every time.
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "childrun.hpp"

namespace testsupport {

// The routines of an ELF file, from its symbol table.
class symboltable {
 public:
  explicit symboltable(const std::string &file);
  struct routine {
    std::uintptr_t address = 0;  // as linked; add the load base of a PIE
    std::size_t size = 0;
    std::string name;  // demangled
  };
  // The first routine whose demangled name is name, or begins with name
  // followed by "(": "free", "cellreport::releasebuffer".
  std::optional<routine> find(const std::string &name) const;
  // The routine that holds address (as linked), or nullptr.
  const routine *at(std::uintptr_t address) const;
  bool positionindependent() const { return pie_; }

 private:
  std::vector<routine> routines_;  // sorted by address
  bool pie_ = false;
};

// Where a signal is delivered: the steps-th instruction after the hit-th
// arrival at routine ("main" when empty); with a callee, the steps are
// counted from the first instruction in that callee, or, where the callee is
// not in the executable (the C library of a dynamic build), from the first
// instruction outside the executable.
struct instant {
  instant(std::string routine_ = {}, int hit_ = 1, long steps_ = 0, std::string callee_ = {})
      : routine(std::move(routine_)), hit(hit_), steps(steps_), callee(std::move(callee_)) {}
  std::string routine;
  int hit;
  long steps;
  std::string callee;
};

// One signal of a stepped run. A fault arrives as the processor would raise
// it (its code says so); otherwise as one sent by another process.
struct delivery {
  instant at;
  int signal = SIGTERM;
  bool fault = false;
};

struct steppedresult {
  bool reached = false;  // every instant was reached before the run ended
  runresult result;
};

// Runs the tool in dir and delivers each signal in turn at its instant; the
// instants must come in the order the run reaches them. After the last one
// the tool runs free and is killed if it outlives timeoutms; the stepping
// itself has a bound of minutes.
steppedresult runwithsignals(const std::filesystem::path &dir, const std::vector<delivery> &deliveries,
                             int timeoutms = 20000);

// The program counter at every instruction of a whole run in dir, from the
// entry of main to the end of the process, as linked (the load base taken
// off).
std::vector<std::uintptr_t> instructiontrace(const std::filesystem::path &dir);

// The instructions from the hit-th arrival at routine to its return; -1 when
// the run never gets there.
long instructionsuntilreturn(const std::filesystem::path &dir, const std::string &routine, int hit);

// Whether this process may trace a child of its own (a seccomp filter or a
// container may forbid ptrace); the reason when it may not.
std::optional<std::string> cannottrace();

}  // namespace testsupport
