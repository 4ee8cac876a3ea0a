// Fatal signals: the handler that reports a signal through the diagnostic
// writer and ends the run.
#include "signals.hpp"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "allocationguard.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "fpmode.hpp"
#include "processorfault.hpp"
#include "signalstack.hpp"
#include "units.hpp"

namespace cellreport {

namespace {

// How the run ends once the diagnostic of an error-level number is written
// (a severe number ends the run as every failure does).
enum class ending { exitone, abort };

struct signalentry {
  int signal;
  std::int32_t number;
  ending end;
};

constexpr signalentry signaltable[] = {
    {SIGINT, errornumber::interrupted, ending::exitone},
    {SIGTERM, errornumber::killed, ending::exitone},
    {SIGQUIT, errornumber::quit, ending::abort},
    {SIGABRT, errornumber::aborttrap, ending::abort},
    {SIGILL, errornumber::illegalinstruction, ending::abort},
    {SIGSEGV, errornumber::segmentationfault, ending::abort},
    {SIGFPE, errornumber::floatingpoint, ending::abort},  // the number by the kind of exception
};

// A signal that the process started with ignored stays ignored.
constexpr int keptignored[] = {SIGINT, SIGQUIT};

constexpr std::int32_t segvnumber = errornumber::segmentationfault;
constexpr const char *segvinsert = "segmentation fault occurred";
constexpr std::int32_t boundsnumber = errornumber::arraybounds;
constexpr int boundsopcode = 0x62;

// The kinds of floating-point exception, in the order they are looked for;
// the flag bits are the same in the x87 status word and in MXCSR.
struct fpkind {
  unsigned flag;
  std::int32_t number;
};
// An underflow is examined no further: the tool masks it, so only a signal
// sent from outside or code that unmasked it reports one, and resuming would
// only run into it again. It ends the run with 74.
constexpr fpkind fpkinds[] = {
    {fpmode::invalidflag, errornumber::floatinvalid},
    {fpmode::dividebyzeroflag, errornumber::floatdividebyzero},
    {fpmode::overflowflag, errornumber::floatoverflow},
    {fpmode::underflowflag, errornumber::floatunderflow},
    {fpmode::inexactflag, errornumber::floatinexact},
};

struct fpcode {
  int code;
  std::int32_t number;
};
constexpr fpcode fpcodes[] = {
    {FPE_INTDIV, errornumber::integerdividebyzero}, {FPE_INTOVF, errornumber::integeroverflow},
    {FPE_FLTDIV, errornumber::floatdividebyzero},   {FPE_FLTOVF, errornumber::floatoverflow},
    {FPE_FLTUND, errornumber::floatunderflow},      {FPE_FLTRES, errornumber::floatinexact},
    {FPE_FLTINV, errornumber::floatinvalid},        {FPE_FLTSUB, errornumber::boundstrap},
};

constexpr long trapdivide = 0, trapoverflow = 4, trapx87 = 16, trapsimd = 19;
constexpr std::int32_t fpunknown = errornumber::floatingpoint;

volatile sig_atomic_t handling = 0;
volatile sig_atomic_t reportingsegv = 0;
volatile sig_atomic_t probing = 0;
sigjmp_buf probejump;

const signalentry &entryfor(int signal) {
  for (const signalentry &entry : signaltable)
    if (entry.signal == signal) return entry;
  return signaltable[0];  // not reached: only the table's signals are handled
}

std::uintptr_t instructionpointer(const void *context) {
  return static_cast<std::uintptr_t>(static_cast<const ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
}

// The first byte of the instruction at pc, or -1 when it cannot be read: the
// fault of a bad read comes back here.
[[gnu::no_sanitize_address]] int instructionbyte(std::uintptr_t pc) {
  volatile int byte = -1;
  probing = 1;
  if (sigsetjmp(probejump, 0) == 0) byte = *reinterpret_cast<volatile const unsigned char *>(pc);
  probing = 0;
  return byte;
}

std::int32_t firstkind(unsigned flags) {
  for (const fpkind &kind : fpkinds)
    if (flags & kind.flag) return kind.number;
  return 0;
}

std::int32_t signalnumber(int signal, const siginfo_t *info, const void *context) {
  if (signal == SIGSEGV && instructionbyte(instructionpointer(context)) == boundsopcode) return boundsnumber;
  if (signal != SIGFPE) return entryfor(signal).number;
  const auto *state = static_cast<const ucontext_t *>(context);
  const long trapno = static_cast<long>(state->uc_mcontext.gregs[REG_TRAPNO]);
  const auto *fp = state->uc_mcontext.fpregs;
  return fpenumber(info ? info->si_code : 0, trapno, fp ? fp->swd : 0u, fp ? fp->cwd : 0u, fp ? fp->mxcsr : 0u);
}

void setaction(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void endbysignal(ending end) {
  if (end == ending::exitone) ::_exit(1);
  setaction(SIGABRT, SIG_DFL);
  std::abort();
}

// A SIGSEGV while a signal is being handled ends the run at once.
[[noreturn]] void reportsegvnow() {
  if (reportingsegv) ::_exit(segvnumber);  // the report itself faulted
  reportingsegv = 1;
  endrun(segvnumber, 0, segvinsert);
}

void fatalsignal(int signal, siginfo_t *info, void *context) {
  if (probing && signal == SIGSEGV) siglongjmp(probejump, 1);
  if (handling) {
    if (signal == SIGSEGV) reportsegvnow();
    return;
  }
  if (holdoff(signal, isprocessorfault(signal, info), instructionpointer(context))) return;
  handling = 1;
  if (signal == SIGABRT) setaction(SIGABRT, SIG_IGN);
  const std::int32_t number = signalnumber(signal, info, context);
  const std::string_view insert = number == segvnumber ? segvinsert : "";
  if (levelof(number) == messagelevel::severe) endrun(number, 0, insert);
  writediagnostic(number, 0, insert);
  closeall();
  endbysignal(entryfor(signal).end);
}

bool keepsignore(int signal, const struct sigaction &before) {
  for (int kept : keptignored)
    if (kept == signal) return !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
  return false;
}

// Puts the handler in place; a signal that stays ignored gets its old action
// back. The old action is read by the same call that sets the new one, so an
// ordinary start asks nothing twice.
void handle(int signal, const struct sigaction &action) {
  struct sigaction before;
  if (::sigaction(signal, &action, &before) == 0 && keepsignore(signal, before))
    ::sigaction(signal, &before, nullptr);
}

}  // namespace

std::int32_t fpenumber(int code, long trapno, unsigned x87status, unsigned x87control, unsigned mxcsr) {
  for (const fpcode &entry : fpcodes)
    if (entry.code == code) return entry.number;
  if (code == 0) {
    // Sent by another process: an exception that is flagged and unmasked.
    std::int32_t number = 0;
    if (trapno == trapx87) number = firstkind(x87status & ~x87control & fpmode::exceptionflags);
    if (trapno == trapsimd) number = firstkind(mxcsr & ~(mxcsr >> fpmode::maskshift) & fpmode::exceptionflags);
    if (number != 0) return number;
  }
  if (trapno == trapdivide) return errornumber::integerdividebyzero;
  if (trapno == trapoverflow) return errornumber::integeroverflow;
  if (trapno == trapx87) {
    if (const std::int32_t number = firstkind(x87status & fpmode::exceptionflags)) return number;
  }
  return fpunknown;
}

void installfatalsignals() {
  installsignalstack();

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = fatalsignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK | SA_NODEFER;
  sigset_t handled;
  sigemptyset(&handled);
  {
    // A signal sent while the handling is half in place (an ignored SIGINT
    // handled for a moment) is held and raised again once it is complete.
    allocationguard hold;
    for (const signalentry &entry : signaltable) {
      handle(entry.signal, action);
      sigaddset(&handled, entry.signal);
    }
  }
  // A mask inherited from the parent would leave the handler unused: a
  // blocked SIGTERM never arrives, and a fault while SIGSEGV is blocked kills
  // the process without a word. A signal left pending arrives now.
  ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

}  // namespace cellreport
