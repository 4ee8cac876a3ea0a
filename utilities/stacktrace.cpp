// The trace: the active routines named from the debug information through
// GCC's libbacktrace, which allocates with mmap and so may run inside a signal
// handler. Names come as the debug information gives them; no demangler runs,
// since the one in the C++ runtime takes heap memory.
#include "stacktrace.hpp"

#include <backtrace.h>
#include <dlfcn.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "processorfault.hpp"
#include "signalstack.hpp"

namespace cellreport {

namespace {

constexpr std::string_view traceheader =
    "Image              PC                Routine            Line        Source             \n";
constexpr std::string_view overflowend = "\nStack trace buffer overflow; further frames not shown.\n";
constexpr std::string_view abnormalend = "\nStack trace terminated abnormally.\n";
constexpr std::size_t heldback = 57;  // room kept for an end text

constexpr std::size_t imagewidth = 17;
constexpr std::size_t routinewidth = 17;
constexpr std::size_t linewidth = 10;
constexpr std::string_view unknown = "Unknown";

backtrace_state *tracestate = nullptr;

// Set while libbacktrace may list the process's objects to read their debug
// information (see __wrap_dl_iterate_phdr below).
bool listingobjects = false;

// Every signal stops a walk that is under way; the previous handling is put
// back afterwards. A fault cannot be returned to: it jumps back out of the
// walk, leaving whatever the unwinder held (its frame-table lock, a one-time
// initialisation, the allocator in the middle of a call) as it was, so no
// later trace of the process walks again. Any other signal is only noted: the
// walk stops at its next routine, through the unwinder's own way out, which
// gives back what it holds.
sigjmp_buf walkfault;
volatile sig_atomic_t walkstopped = 0;
bool walkbroken = false;
struct sigaction savedactions[NSIG];
bool savedaction[NSIG];

void onwalksignal(int signal, siginfo_t *info, void *) {
  if (isprocessorfault(signal, info)) siglongjmp(walkfault, 1);
  walkstopped = 1;
}

// Both run with every signal blocked, so that no signal finds the handling
// half changed.
void catchallsignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onwalksignal;
  // On the fatal-signal stack when it is in place: a walk that runs out of
  // the ordinary stack must still come back. An alternate stack set up by
  // someone else may not hold a signal frame at all: then on the stack the
  // walk runs on.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
  if (onownsignalstack()) action.sa_flags |= SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigset_t all, previous;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &previous);
  for (int signal = 1; signal < NSIG; ++signal)
    savedaction[signal] = ::sigaction(signal, &action, &savedactions[signal]) == 0;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void restoresignals() {
  sigset_t all, previous;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &previous);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (savedaction[signal]) ::sigaction(signal, &savedactions[signal], nullptr);
    savedaction[signal] = false;
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void ignoreerror(void *, const char *, int) {}

std::string_view withoutdirectories(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path the executable was started by, as the starter gave it to the
// system.
const char *startedname() { return reinterpret_cast<const char *>(::getauxval(AT_EXECFN)); }

bool isregularfile(const char *path) {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// The file the tool's own debug information is read from: the running
// executable through /proc, else the absolute name it was started by. Never a
// name relative to the current directory, and never a file that could block
// the open (a FIFO, a device).
const char *debugfile() {
  static const char proc[] = "/proc/self/exe";
  if (isregularfile(proc)) return proc;
  const char *started = startedname();
  if (started != nullptr && started[0] == '/' && isregularfile(started)) return started;
  return proc;  // libbacktrace then finds nothing and names nothing
}

// The executable's own file name, for code that dladdr cannot place (all of
// it in a static link).
std::string_view executablename() {
  static char name[4096];
  static std::size_t length = 0;
  if (length == 0) {
    const ssize_t n = ::readlink("/proc/self/exe", name, sizeof name);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof name) {
      length = static_cast<std::size_t>(n);
    } else if (const char *started = startedname(); started != nullptr && *started != '\0') {
      // The name the file was started by, not argv[0], which may be any text.
      length = std::strlen(started);
      if (length >= sizeof name) length = sizeof name - 1;
      std::memcpy(name, started, length);
    } else {
      return unknown;
    }
  }
  return withoutdirectories(std::string_view(name, length));
}

std::string_view imagename(std::uintptr_t pc) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void *>(pc), &info) != 0 && info.dli_fname != nullptr &&
      *info.dli_fname != '\0')
    return withoutdirectories(info.dli_fname);
  return executablename();
}

// The debug information names constructors and a few others by their mangled
// name; the innermost name in it reads better in 17 columns:
// "_ZN10cellreport15allocationguardC2Ev" is "allocationguard".
std::string_view innermostname(std::string_view name) {
  if (!name.starts_with("_Z")) return name;
  std::size_t at = 2;
  if (at < name.size() && name[at] == 'N') {
    ++at;
    while (at < name.size() && std::string_view("rVKRO").find(name[at]) != std::string_view::npos) ++at;
  }
  std::string_view innermost;
  while (at < name.size()) {
    if (name.substr(at, 2) == "St") {
      at += 2;
      continue;
    }
    if (name[at] < '0' || name[at] > '9') break;
    std::size_t length = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
      length = length * 10 + static_cast<std::size_t>(name[at++] - '0');
    if (length > name.size() - at) return name;
    innermost = name.substr(at, length);
    at += length;
  }
  return innermost.empty() ? name : innermost;
}

// The text of one trace, within its buffer.
struct tracetext {
  char *buffer;
  std::size_t used;
  std::size_t limit;  // where rows must end; the held-back room lies behind
  bool full = false;

  void put(std::string_view text) {
    const std::size_t room = limit - used;
    if (text.size() > room) {
      text = text.substr(0, room);
      full = true;
    }
    if (text.empty()) return;
    std::memcpy(buffer + used, text.data(), text.size());
    used += text.size();
  }

  void putfield(std::string_view text, std::size_t width) {
    if (text.size() > width) text = text.substr(0, width);
    put(text);
    for (std::size_t i = text.size(); i < width; ++i) put(" ");
  }
};

struct frameinfo {
  std::uintptr_t pc;
  const char *function;
  const char *file;
  int line;
};

void putrow(tracetext &text, const frameinfo &frame, std::string_view routine) {
  const std::string_view image = imagename(frame.pc);
  char pc[17];
  for (int digit = 15; digit >= 0; --digit) pc[15 - digit] = "0123456789ABCDEF"[(frame.pc >> (4 * digit)) & 0xF];
  char line[linewidth + 1];
  std::string_view linetext = "   Unknown";
  if (frame.line > 0) {
    std::size_t at = linewidth;
    for (unsigned value = static_cast<unsigned>(frame.line); value != 0 && at > 0; value /= 10)
      line[--at] = static_cast<char>('0' + value % 10);
    while (at > 0) line[--at] = ' ';
    linetext = std::string_view(line, linewidth);
  }
  const std::string_view source = frame.file ? withoutdirectories(frame.file) : unknown;

  text.putfield(image, imagewidth);
  text.put("  ");
  text.put(std::string_view(pc, 16));
  text.put("  ");
  text.putfield(routine, routinewidth);
  text.put("  ");
  text.put(linetext);
  text.put("  ");
  text.put(source);
  text.put("\n");
}

struct walkstate {
  tracetext text;
  std::uintptr_t caller;  // return address into the first routine listed
  bool started;
  bool rowmade;  // a row is made for the current frame
  std::string_view lastroutine;
  std::size_t rowsend;  // the end of the last whole row: a walk cut short ends there
};

// The walk under way. Outside the trace routine, so that it needs no one-time
// initialisation that a signal's own trace could re-enter; its fields must
// hold what the walk wrote when a fault jumps back.
constinit walkstate activewalk{{nullptr, 0, 0}, 0, false, false, {}, 0};

void putwholerow(walkstate &state, const frameinfo &frame, std::string_view routine) {
  putrow(state.text, frame, routine);
  if (!state.text.full) state.rowsend = state.text.used;
}

void onsymbol(void *data, std::uintptr_t, const char *symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) *static_cast<const char **>(data) = symbol;
}

std::string_view routinename(const frameinfo &frame) {
  if (frame.function != nullptr) return innermostname(frame.function);
  const char *symbol = nullptr;
  backtrace_syminfo(tracestate, frame.pc, onsymbol, ignoreerror, &symbol);
  // An object whose file is not read (the vDSO) may still name its symbols
  // in memory.
  Dl_info info;
  if (symbol == nullptr && ::dladdr(reinterpret_cast<void *>(frame.pc), &info) != 0) symbol = info.dli_sname;
  return symbol != nullptr ? innermostname(symbol) : unknown;
}

// One call per routine at pc, the innermost inlined one first.
int onroutine(void *data, std::uintptr_t pc, const char *file, int line, const char *function) {
  walkstate &walk = *static_cast<walkstate *>(data);
  if (walkstopped) return 1;
  const frameinfo frame{pc, function, file, line};
  const std::string_view routine = routinename(frame);
  // The debug information may hold a routine twice at one pc, once by its
  // mangled name; one row is enough.
  if (walk.rowmade && routine == walk.lastroutine) return 0;
  putwholerow(walk, frame, routine);
  walk.rowmade = true;
  walk.lastroutine = routine;
  return walk.text.full ? 1 : 0;
}

// One call per frame. libbacktrace reports a caller's pc one byte before its
// return address; the outermost frame's pc of 0 arrives as all ones.
int onframe(void *data, std::uintptr_t pc) {
  walkstate &walk = *static_cast<walkstate *>(data);
  if (walkstopped || pc == 0 || pc == UINTPTR_MAX) return 1;
  if (!walk.started) {
    if (walk.caller != 0 && pc != walk.caller && pc + 1 != walk.caller) return 0;
    walk.started = true;
  }
  walk.rowmade = false;
  if (backtrace_pcinfo(tracestate, pc, onroutine, ignoreerror, &walk) != 0 || walk.text.full || walkstopped)
    return 1;
  if (!walk.rowmade) putwholerow(walk, frameinfo{pc, nullptr, nullptr, 0}, routinename({pc, nullptr, nullptr, 0}));
  return walk.text.full || walkstopped ? 1 : 0;
}

void walkframes(walkstate &walk) {
  if (tracestate == nullptr) tracestate = backtrace_create_state(debugfile(), 0, ignoreerror, nullptr);
  if (tracestate == nullptr) return;
  listingobjects = true;
  backtrace_simple(tracestate, 0, onframe, ignoreerror, &walk);
  listingobjects = false;
}

// Walks the frames into the active activewalk.
void walkall() {
  if (!activewalk.text.full) walkframes(activewalk);
  // The caller's frame was not found (it should always be): list every frame
  // rather than none.
  if (!activewalk.started && !activewalk.text.full && !walkstopped) {
    activewalk.caller = 0;
    walkframes(activewalk);
  }
}

}  // namespace

[[gnu::noinline]] std::size_t stacktrace(char *buffer, std::size_t used, std::size_t capacity,
                                         const void *caller) {
  if (used >= capacity) return used;
  if (capacity - used <= heldback) {
    const std::size_t n = overflowend.size() < capacity - used ? overflowend.size() : capacity - used;
    std::memcpy(buffer + used, overflowend.data(), n);
    return used + n;
  }
  if (caller == nullptr) caller = __builtin_return_address(0);

  const int savederrno = errno;
  activewalk =
      walkstate{{buffer, used, capacity - heldback}, reinterpret_cast<std::uintptr_t>(caller), false, false, {}, 0};
  activewalk.text.put(traceheader);
  activewalk.rowsend = activewalk.text.used;
  if (!walkbroken) {
    // The jump target is set before any signal can be sent to it, in this
    // frame: a walk that ran out of stack comes back with no deeper a stack
    // than it started from.
    if (sigsetjmp(walkfault, 1) == 0) {
      walkstopped = 0;
      catchallsignals();
      walkall();
    } else {
      walkbroken = true;
      listingobjects = false;
    }
    restoresignals();
  }
  const bool abnormal = walkbroken || walkstopped;
  errno = savederrno;

  if (!abnormal && !activewalk.text.full) return activewalk.text.used;
  const std::size_t end = abnormal ? activewalk.rowsend : activewalk.text.used;
  const std::string_view endtext = abnormal ? abnormalend : overflowend;
  std::memcpy(buffer + end, endtext.data(), endtext.size());
  return end + endtext.size();
}

}  // namespace cellreport

// libbacktrace opens every object the process has loaded by the name the
// loader gives it. The vDSO's name, "linux-vdso.so.1", is no path at all, and
// an open of it reads whatever the current directory holds under that name (a
// FIFO blocks the open for good). The link routes libbacktrace's calls here
// (--wrap=dl_iterate_phdr), so that while a trace is made it is shown only the
// executable (which carries no name) and objects by an absolute path to a
// regular file; the others' frames keep what memory tells of them.
extern "C" int __real_dl_iterate_phdr(int (*)(dl_phdr_info *, std::size_t, void *), void *);

namespace {

struct objectfilter {
  int (*callback)(dl_phdr_info *, std::size_t, void *);
  void *data;
};

bool readableobject(const dl_phdr_info &info) {
  const char *name = info.dlpi_name;
  if (name == nullptr || name[0] == '\0') return true;
  return name[0] == '/' && cellreport::isregularfile(name);
}

int filterobject(dl_phdr_info *info, std::size_t size, void *data) {
  const objectfilter &filter = *static_cast<objectfilter *>(data);
  return readableobject(*info) ? filter.callback(info, size, filter.data) : 0;
}

}  // namespace

extern "C" int __wrap_dl_iterate_phdr(int (*callback)(dl_phdr_info *, std::size_t, void *), void *data) {
  if (!cellreport::listingobjects) return __real_dl_iterate_phdr(callback, data);
  objectfilter filter{callback, data};
  return __real_dl_iterate_phdr(filterobject, &filter);
}
