// A signal at a chosen instruction of the real binary, made repeatable by
// stepping the tool under ptrace: at sampled instants of a good run, and at
// the instants where the allocator, the unwinder or another report are in the
// middle of something. Each run is bounded: a tool that hangs is killed and
// the case fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosticline.hpp"
#include "inputs.hpp"
#include "runtool.hpp"
#include "sanitizers.hpp"
#include "childsetup.hpp"
#include "stepper.hpp"
#include "tempdir.hpp"
#include "tracecheck.hpp"

namespace {

using namespace testsupport;

constexpr std::string_view termline = "forrtl: error (78): process killed (SIGTERM)\n";
constexpr std::string_view intline = "forrtl: error (69): process interrupted (SIGINT)\n";
constexpr std::string_view missingline = "forrtl: No such file or directory\n";

// Standard error cut into its diagnostic lines and the traces after them.
struct reports {
  std::string lines;
  std::vector<std::string> traces;
};

reports splitreports(std::string_view err) {
  reports found;
  while (!err.empty()) {
    const std::size_t header = err.find(traceheader);
    const std::size_t next = err.find("\nforrtl: ", header == std::string_view::npos ? 0 : header);
    if (header == std::string_view::npos) {
      found.lines += err;
      break;
    }
    found.lines += err.substr(0, header);
    const std::size_t end = next == std::string_view::npos ? err.size() : next + 1;
    found.traces.emplace_back(err.substr(header, end - header));
    err.remove_prefix(end);
  }
  return found;
}

bool abnormal(std::string_view trace) { return trace.ends_with(abnormalend); }

// Well formed, and a trace that a signal cut short holds whole rows only.
testing::AssertionResult wholetrace(std::string_view trace) {
  if (auto formed = istrace(trace); !formed) return formed;
  if (abnormal(trace) && !trace.substr(0, trace.size() - abnormalend.size()).ends_with('\n'))
    return testing::AssertionFailure() << "half a row before the end text: [" << trace << "]";
  return testing::AssertionSuccess();
}

// The script file as a run that stopped anywhere leaves it: absent, or the
// script's first lines, whole.
testing::AssertionResult partialscript(const tempdir &dir) {
  if (!dir.exists("vmdrc.txt")) return testing::AssertionSuccess();
  const std::string script = dir.read("vmdrc.txt");
  const std::string_view whole = graphitescript;
  if (whole.starts_with(script) && (script.empty() || script.ends_with('\n'))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "vmdrc.txt holds [" << script << "]";
}

// How one run is allowed to end.
struct ending {
  int status = -1;  // exit status, or -1 for death by signal
  int signal = 0;   // the killing signal, when status is -1
  std::string lines;  // "@" stands for the path of "CONTCAR"
  std::vector<bool> abnormaltraces;  // for each trace: cut short by a signal
};

testing::AssertionResult endedas(const runresult &r, const ending &want) {
  const reports got = splitreports(r.err);
  if (!r.out.empty()) return testing::AssertionFailure() << "standard output: [" << r.out << "]";
  if (want.status >= 0 && !(r.exited && r.exitstatus == want.status))
    return testing::AssertionFailure() << "want exit " << want.status << ", got exited=" << r.exited << " status "
                                       << r.exitstatus << " signal " << r.termsignal << "; standard error:\n"
                                       << r.err;
  if (want.status < 0 && !(!r.exited && r.termsignal == want.signal))
    return testing::AssertionFailure() << "want death by signal " << want.signal << ", got exited=" << r.exited
                                       << " status " << r.exitstatus << " signal " << r.termsignal
                                       << "; standard error:\n" << r.err;
  if (got.lines != want.lines)
    return testing::AssertionFailure() << "lines [" << got.lines << "], want [" << want.lines << "]";
  if (got.traces.size() != want.abnormaltraces.size())
    return testing::AssertionFailure() << got.traces.size() << " traces in:\n" << r.err;
  for (std::size_t i = 0; i < got.traces.size(); ++i) {
    if (auto whole = wholetrace(got.traces[i]); !whole) return whole;
    if (abnormal(got.traces[i]) != want.abnormaltraces[i])
      return testing::AssertionFailure() << "trace " << i << (want.abnormaltraces[i] ? " not" : "")
                                         << " cut short:\n" << r.err;
  }
  return testing::AssertionSuccess();
}

// The ending a run that a handled signal reached must have; bool: whether
// the trace may be cut short (a second signal stopped its walk).
ending reportedas(std::string_view line, bool cut = false) { return {1, 0, std::string(line), {cut}}; }

void skipunlesstraceable() {
  if (auto why = cannottrace()) GTEST_SKIP() << *why;
}

long envnumber(const char *name, long otherwise) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : otherwise;
}

// The first instant after the handling is in place: the instruction in main
// that installfatalsignals returns to.
std::size_t firsthandledinstant(const std::vector<std::uintptr_t> &trace, const symboltable &symbols) {
  const auto install = symbols.find("cellreport::installfatalsignals");
  const auto entry = symbols.find("main");
  if (!install || !entry) return trace.size();
  bool inside = false;
  for (std::size_t k = 0; k < trace.size(); ++k) {
    const bool ininstall = trace[k] >= install->address && trace[k] < install->address + install->size;
    const bool inmain = trace[k] >= entry->address && trace[k] < entry->address + entry->size;
    if (ininstall) inside = true;
    if (inside && inmain) return k;
  }
  return trace.size();
}

// Sampled instants of the whole trace, the shard-th of shards: evenly spread
// (every instant when CELLREPORT_INSTANT_STRIDE=1), the last ones of the run
// densely, and the first instructions of every call into the allocator. A
// sanitized run is many times longer, and each instant costs the steps to
// reach it: it is sampled more thinly.
std::vector<std::size_t> sampledinstants(const std::vector<std::uintptr_t> &trace, const symboltable &symbols,
                                         int shard, int shards) {
#if CELLREPORT_ASAN
  constexpr long spread = 40;
#else
  constexpr long spread = 160;
#endif
  const long stride = envnumber("CELLREPORT_INSTANT_STRIDE", static_cast<long>(trace.size()) / spread + 1);
  std::vector<std::size_t> instants;
  for (std::size_t k = 0; k < trace.size(); k += static_cast<std::size_t>(stride)) instants.push_back(k);
  for (std::size_t k = trace.size() > 48 ? trace.size() - 48 : 0; k < trace.size(); ++k) instants.push_back(k);
  for (const char *name : {"malloc", "free", "realloc"}) {
    const auto routine = symbols.find(name);
    if (!routine) continue;
    for (std::size_t k = 0; k < trace.size(); ++k)
      if (trace[k] == routine->address)
        for (std::size_t offset : {0, 1, 4, 12, 30}) instants.push_back(k + offset);
  }
  std::sort(instants.begin(), instants.end());
  instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
  std::vector<std::size_t> mine;
  for (std::size_t i = static_cast<std::size_t>(shard); i < instants.size(); i += static_cast<std::size_t>(shards))
    if (instants[i] < trace.size()) mine.push_back(instants[i]);
  return mine;
}

std::string routineat(const symboltable &symbols, std::uintptr_t pc) {
  const auto *routine = symbols.at(pc);
  return routine ? routine->name : "?";
}

// The program counters of a whole good run from main's entry.
std::vector<std::uintptr_t> goodruntrace() {
  tempdir probe;
  probe.write("CONTCAR", graphitecontcar());
  return instructiontrace(probe.path());
}

// SIGTERM at sampled instants of a good run: every one is reported once,
// with status 1, whole rows, "CONTCAR" unchanged and the script whole lines
// or absent; before the handling is in place the signal's default action
// ends the process without a word. The instants are dealt out over shards
// that run side by side.
constexpr int goodrunshards = 8;

class SigtermInAGoodRun : public testing::TestWithParam<int> {};

TEST_P(SigtermInAGoodRun, ReportedOnceWherever) {
  skipunlesstraceable();
  const std::vector<std::uintptr_t> trace = goodruntrace();
  ASSERT_GT(trace.size(), 1000u);
  const symboltable symbols(toolbinary());
  const std::size_t handled = firsthandledinstant(trace, symbols);
  ASSERT_LT(handled, trace.size());
  const std::vector<std::size_t> instants = sampledinstants(trace, symbols, GetParam(), goodrunshards);
  std::cout << instants.size() << " instants of the " << trace.size() << " instructions from main's entry\n";
  for (std::size_t k : instants) {
    SCOPED_TRACE("SIGTERM at instruction " + std::to_string(k) + " after main's entry, in " +
                 routineat(symbols, trace[k]));
    tempdir dir;
    dir.write("CONTCAR", graphitecontcar());
    const steppedresult run = runwithsignals(dir.path(), {{{"main", 1, static_cast<long>(k)}, SIGTERM}});
    SKIP_UNLESS_SET_UP(run.result);
#if CELLREPORT_ASAN
    // A sanitized run's length varies by a few instructions from run to run:
    // one that ended well before its last instants were reached is no fault.
    if (!run.reached && k + trace.size() / 50 >= trace.size()) {
      EXPECT_TRUE(endedas(run.result, {0, 0, "", {}}));
      continue;
    }
#endif
    ASSERT_TRUE(run.reached);
    if (k < handled && !run.result.exited) {
      EXPECT_TRUE(endedas(run.result, {-1, SIGTERM, "", {}}));
    } else {
      EXPECT_TRUE(endedas(run.result, reportedas(termline)));
    }
    EXPECT_EQ(dir.read("CONTCAR"), graphitecontcar());
    EXPECT_TRUE(partialscript(dir));
    if (testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Signalinstants, SigtermInAGoodRun, testing::Range(0, goodrunshards));

// SIGINT and SIGQUIT, which end the run by status 1 and by SIGABRT, at a few
// instants spread over a good run.
TEST(Signalinstants, SigintAndSigquitAnywhereInAGoodRun) {
  skipunlesstraceable();
  const std::vector<std::uintptr_t> trace = goodruntrace();
  ASSERT_GT(trace.size(), 1000u);
  const std::size_t handled = firsthandledinstant(trace, symboltable(toolbinary()));
  struct sent {
    int signal;
    ending reported;
  };
  const sent signals[] = {{SIGINT, reportedas(intline)},
                          {SIGQUIT, {-1, SIGABRT, "forrtl: error (79): process quit (SIGQUIT)\n", {false}}}};
  for (const sent &c : signals) {
    for (std::size_t k = handled; k < trace.size(); k += (trace.size() - handled) / 12 + 1) {
      SCOPED_TRACE(std::string(strsignal(c.signal)) + " at instruction " + std::to_string(k));
      tempdir dir;
      dir.write("CONTCAR", graphitecontcar());
      const steppedresult run = runwithsignals(dir.path(), {{{"main", 1, static_cast<long>(k)}, c.signal}});
      SKIP_UNLESS_SET_UP(run.result);
      ASSERT_TRUE(run.reached);
      EXPECT_TRUE(endedas(run.result, c.reported));
      EXPECT_TRUE(partialscript(dir));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Instants where something is half done, reached by a breakpoint on a
// routine of the executable. Rows whose routine is not in the executable (the
// C library and the unwinder live in shared objects in a dynamic build) are
// skipped there.
struct instantcase {
  const char *name;
  std::optional<std::string> contcar;  // none: no "CONTCAR"
  std::vector<delivery> deliveries;
  ending want;
  bool wholescript = false;  // vmdrc.txt must hold the whole script
};

const std::string endedline = "forrtl: severe (24): end-of-file during read, unit 11, file @\n";
const std::string notfoundlines =
    std::string(missingline) + "forrtl: severe (29): file not found, unit 11, file @\n";

void PrintTo(const instantcase &c, std::ostream *out) { *out << c.name; }

std::vector<instantcase> instantcases() {
  const std::string graphite = graphitecontcar();
  const std::string longtitle = std::string(40000, 't') + "\n" + graphite.substr(graphite.find('\n') + 1);
  return {
      // The guarded releases and allocations: the held signal is raised once
      // the record of the memory is consistent (nothing freed twice).
      {"InsideTheFreeOfTheScriptsBuffer", graphite, {{{"free", 3, 2}, SIGTERM}}, reportedas(termline), true},
      {"InsideTheFreeOfTheStructureBuffer", graphite, {{{"free", 4, 6}, SIGTERM}}, reportedas(termline), true},
      {"InsideTheFreeOfTheFirstReadsRoom", graphite, {{{"free", 1, 2}, SIGTERM}}, reportedas(termline)},
      {"InsideTheFreeOfTheSecondReadsRoom", graphite, {{{"free", 2, 8}, SIGTERM}}, reportedas(termline)},
      {"InsideTheReallocOfALongLine", longtitle, {{{"realloc", 1, 6}, SIGTERM}}, reportedas(termline)},
      {"InsideTheFreeOfCloseunit", graphite, {{{"cellreport::releasebuffer", 1, 3, "free"}, SIGTERM}},
       reportedas(termline), true},
      {"InsideTheFreeOfCloseall", graphite, {{{"cellreport::releasebuffer", 2, 3, "free"}, SIGTERM}},
       reportedas(termline), true},
      {"InsideTheMallocOfTheScriptsBuffer", graphite, {{{"cellreport::makebuffer", 2, 3, "malloc"}, SIGTERM}},
       reportedas(termline)},
      // Ctrl-C twice: the second one, while the first is reported, is ignored.
      {"SigintWhileSigintIsReported", graphite,
       {{{"cellreport::openunit", 1, 0}, SIGINT}, {{"cellreport::writediagnostic", 1, 0}, SIGINT}}, reportedas(intline)},
      // The unwinder's frame-table lock held by a signal's own walk when a
      // second signal comes: a sent one stops the walk, a fault cuts it.
      {"SecondSignalWhileTheWalkHoldsTheUnwindersLock", graphite,
       {{{"cellreport::openunit", 1, 0}, SIGTERM}, {{"search_object", 1, 0}, SIGINT}}, reportedas(termline, true)},
      {"FaultWhileTheWalkHoldsTheUnwindersLock", graphite,
       {{{"cellreport::openunit", 1, 0}, SIGINT}, {{"search_object", 1, 20}, SIGSEGV, true}}, reportedas(intline, true)},
      // A trace after one that a signal cut short: a sent signal left the
      // unwinder through its own way out, so the next trace walks in full; a
      // fault left it holding its lock, so the next trace is not walked. The
      // second signal comes at the run's first close: "CONTCAR"'s, once the
      // first diagnostic is written.
      {"TraceAfterOneASentSignalStopped", std::string(),
       {{{"search_object", 1, 0}, SIGINT}, {{"close", 1, 0}, SIGTERM}},
       {1, 0, endedline + std::string(termline), {true, false}}},
      {"TraceAfterOneAFaultCut", std::string(),
       {{{"search_object", 1, 0}, SIGSEGV, true}, {{"close", 1, 0}, SIGTERM}},
       {1, 0, endedline + std::string(termline), {true, true}}},
      // A signal while the first trace of the run is being set up.
      {"WhileTheFirstTraceIsSetUp", std::nullopt, {{{"cellreport::stacktrace", 1, 3}, SIGTERM}},
       {1, 0, std::string(missingline) + std::string(termline), {false}}},
      // Signals inside the rows of a trace: whole rows before the end text.
  };
}

// A sent signal or a fault at every few instructions of the making of one row
// of a failing run's trace (the routine the walk calls back for each row,
// never inlined since its address is taken): the trace ends with whole rows,
// then the end text.
TEST(Signalinstants, AnywhereInARowOfATrace) {
  skipunlesstraceable();
  const std::string onroutine = "cellreport::(anonymous namespace)::onroutine";
  if (!symboltable(toolbinary()).find(onroutine))
    GTEST_SKIP() << onroutine << " is not a routine of the executable here";
  tempdir probe;
  const long length = instructionsuntilreturn(probe.path(), onroutine, 2);
  ASSERT_GT(length, 0);
  const std::string lines = std::string(missingline) + "forrtl: severe (29): file not found, unit 11, file ";
  for (long k = 0; k < length; k += 1 + length / 60) {
    for (const bool fault : {false, true}) {
      SCOPED_TRACE((fault ? "SIGSEGV fault" : "SIGTERM") + std::string(" at instruction ") + std::to_string(k) +
                   " of " + std::to_string(length) + " of the second row");
      tempdir dir;
      const steppedresult run = runwithsignals(dir.path(), {{{onroutine, 2, k}, fault ? SIGSEGV : SIGTERM, fault}});
      SKIP_UNLESS_SET_UP(run.result);
      ASSERT_TRUE(run.reached);
      EXPECT_TRUE(endedas(run.result, {29, 0, lines + (dir.path() / "CONTCAR").string() + "\n", {true}}));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// SIGTERM at every few instructions of a failed run's end outside the walk
// of its trace ("CONTCAR" missing): from the entry of the end of the run to
// the trace, and from the first close to the end of the process. Each instant
// ends one of the ways the signal and the failure allow: reported by itself
// (after the system's line once that is written), or, once the walk is under
// way, as the failure with its trace cut short, or after the failure's whole
// diagnostic.
TEST(Signalinstants, AroundTheTraceOfAFailedRun) {
  skipunlesstraceable();
  for (const char *routine : {"cellreport::endrun", "close"}) {
    if (!symboltable(toolbinary()).find(routine)) {
      std::cout << routine << " is not a routine of the executable here: not stepped\n";
      continue;
    }
    for (long k = 0; k < 1500; k += 13) {
      SCOPED_TRACE("SIGTERM at instruction " + std::to_string(k) + " after " + routine);
      tempdir dir;
      const steppedresult run = runwithsignals(dir.path(), {{{routine, 1, k}, SIGTERM}});
      SKIP_UNLESS_SET_UP(run.result);
      const std::string failure = std::string(missingline) + "forrtl: severe (29): file not found, unit 11, file " +
                                  (dir.path() / "CONTCAR").string() + "\n";
      if (!run.reached) {  // past the end: the failure alone
        EXPECT_TRUE(endedas(run.result, {29, 0, failure, {false}}));
        break;
      }
      const runresult &r = run.result;
      const bool allowed = endedas(r, reportedas(termline)) ||
                           endedas(r, {1, 0, std::string(missingline) + std::string(termline), {false}}) ||
                           endedas(r, {29, 0, failure, {true}}) ||
                           endedas(r, {1, 0, failure + std::string(termline), {false, false}});
      EXPECT_TRUE(allowed) << "exit " << r.exitstatus << " signal " << r.termsignal << ", standard error:\n" << r.err;
      if (testing::Test::HasFailure()) return;
    }
  }
}

class SignalAtInstant : public testing::TestWithParam<instantcase> {};

TEST_P(SignalAtInstant, EndsAsReported) {
  skipunlesstraceable();
  const instantcase &c = GetParam();
  const symboltable symbols(toolbinary());
  for (const delivery &d : c.deliveries)
    if (!symbols.find(d.at.routine))
      GTEST_SKIP() << d.at.routine << " is not a routine of the executable here"
                   << (symbols.positionindependent() ? " (a dynamic build: the C library and the unwinder are shared objects)"
                                                     : "");
  tempdir dir;
  if (c.contcar) dir.write("CONTCAR", *c.contcar);
  ending want = c.want;
  for (std::size_t at; (at = want.lines.find('@')) != std::string::npos;)
    want.lines.replace(at, 1, (dir.path() / "CONTCAR").string());
  const steppedresult run = runwithsignals(dir.path(), c.deliveries);
  SKIP_UNLESS_SET_UP(run.result);
  ASSERT_TRUE(run.reached) << "the run ended before an instant was reached:\n" << run.result.err;
  EXPECT_TRUE(endedas(run.result, want));
  if (c.contcar) {
    EXPECT_EQ(dir.read("CONTCAR"), *c.contcar);
  }
  if (c.wholescript) {
    EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
  } else {
    EXPECT_TRUE(partialscript(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(Signalinstants, SignalAtInstant, testing::ValuesIn(instantcases()),
                         [](const testing::TestParamInfo<instantcase> &info) { return info.param.name; });

}  // namespace
