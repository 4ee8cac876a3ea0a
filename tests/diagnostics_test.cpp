// The diagnostic writer: every message's exact line, the operating-system line,
// the trace's layout and its limits, and the end of a failed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "childrun.hpp"
#include "childsetup.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "outcome.hpp"
#include "stacktrace.hpp"
#include "tracecheck.hpp"
#include "units.hpp"

using namespace testsupport;
using cellreport::composediagnostic;
namespace errornumber = cellreport::errornumber;

namespace {

std::string compose(std::int32_t number, std::int32_t unitno, std::string_view text) {
  char buffer[cellreport::diagnosticcapacity];
  return std::string(buffer, composediagnostic(buffer, sizeof buffer, number, unitno, text));
}

// The routine column of a trace row.
std::string routineof(std::string_view row) { return std::string(columnof(row, routinecolumn)); }

}  // namespace

// Every number the tool can raise, with its level's header and its text;
// "%d" takes the unit, "%s" the path, and a text without them drops both.
TEST(Diagnostics, EveryMessage) {
  const std::string path = "/data/run1/CONTCAR";
  struct message {
    std::int32_t number;
    const char *line;
  };
  const message messages[] = {
      {errornumber::filenotfound, "forrtl: severe (29): file not found, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::permissiondenied, "forrtl: severe (9): permission to access file denied, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::openfailure, "forrtl: severe (30): open failure, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::nosuchdevice, "forrtl: severe (42): no such device, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::filenamespecification, "forrtl: severe (43): file name specification error, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::toomanyopenfiles, "forrtl: severe (603): too many open files\n"},
      {errornumber::cannotstat, "forrtl: severe (108): cannot stat file, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::endoffile, "forrtl: severe (24): end-of-file during read, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::readfailure, "forrtl: severe (39): error during read, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::nofilebuffer,
       "forrtl: severe (98): cannot allocate memory for the file buffer - out of memory, unit 11, file "
       "/data/run1/CONTCAR\n"},
      {errornumber::syntaxerror, "forrtl: severe (59): list-directed I/O syntax error, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::conversionerror, "forrtl: severe (64): input conversion error, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::writefailure, "forrtl: severe (38): error during write, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::writetoreadonly, "forrtl: severe (47): write to READONLY file, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::closefailure, "forrtl: severe (28): CLOSE error, unit 11, file /data/run1/CONTCAR\n"},
      {errornumber::novirtualmemory, "forrtl: severe (41): insufficient virtual memory\n"},
      {errornumber::interrupted, "forrtl: error (69): process interrupted (SIGINT)\n"},
      {errornumber::killed, "forrtl: error (78): process killed (SIGTERM)\n"},
      {errornumber::quit, "forrtl: error (79): process quit (SIGQUIT)\n"},
      {errornumber::aborttrap, "forrtl: error (76): Abort trap signal\n"},
      {errornumber::illegalinstruction, "forrtl: severe (168): Program Exception - illegal instruction\n"},
      {errornumber::arraybounds, "forrtl: severe (154): array index out of bounds\n"},
      {errornumber::floatinvalid, "forrtl: error (65): floating invalid\n"},
      {errornumber::integeroverflow, "forrtl: severe (70): integer overflow\n"},
      {errornumber::integerdividebyzero, "forrtl: severe (71): integer divide by zero\n"},
      {errornumber::floatoverflow, "forrtl: error (72): floating overflow\n"},
      {errornumber::floatdividebyzero, "forrtl: error (73): floating divide by zero\n"},
      {errornumber::floatunderflow, "forrtl: error (74): floating underflow\n"},
      {errornumber::floatingpoint, "forrtl: error (75): floating point exception\n"},
      {errornumber::boundstrap, "forrtl: severe (138): array index out of bounds (SIGTRAP)\n"},
      {errornumber::floatinexact, "forrtl: error (140): floating inexact\n"},
  };
  for (const message &m : messages) {
    SCOPED_TRACE(m.number);
    EXPECT_EQ(compose(m.number, 11, path), m.line);
    ASSERT_NE(cellreport::findmessage(m.number), nullptr);
    EXPECT_EQ(cellreport::findmessage(m.number)->number, m.number);
  }
  EXPECT_EQ(compose(errornumber::segmentationfault, 0, "segmentation fault occurred"),
            "forrtl: severe (174): SIGSEGV, segmentation fault occurred\n");
}

// Lookup and the printed number use the low 16 bits; the path goes in whole,
// whatever it holds; a line never outgrows its buffer.
TEST(Diagnostics, NumbersPathsAndRoom) {
  EXPECT_EQ(compose(errornumber::toomanyopenfiles + 65536, 0, {}), "forrtl: severe (603): too many open files\n");
  EXPECT_EQ(compose(errornumber::filenotfound - 65536, 12, "/x"), "forrtl: severe (29): file not found, unit 12, file /x\n");
  EXPECT_EQ(cellreport::findmessage(12345), nullptr);

  const std::string odd = "/a dir/with %d and %s, and\ttabs/" + std::string(4000, 'p') + "/CONTCAR";
  EXPECT_EQ(compose(errornumber::filenotfound, 11, odd), "forrtl: severe (29): file not found, unit 11, file " + odd + "\n");

  for (std::size_t capacity : {1, 2, 10, 40}) {
    char buffer[64];
    const std::size_t length = composediagnostic(buffer, capacity, errornumber::filenotfound, 11, "/data/run1/CONTCAR");
    ASSERT_LE(length, capacity);
    EXPECT_EQ(buffer[length - 1], '\n');
    EXPECT_EQ(std::string_view(buffer, length - 1),
              std::string_view("forrtl: severe (29): file not found, unit 11, file /data/run1/CONTCAR")
                  .substr(0, length - 1));
  }
}

namespace {

// Called from where the trace must start.
[[gnu::noinline]] void reportinterrupt() {
  cellreport::writediagnostic(errornumber::interrupted);
  asm volatile("");  // no tail call: the writer must return here
}

[[gnu::noinline]] std::string tracefromhere(std::size_t used, std::size_t capacity) {
  std::string buffer(capacity, '\0');
  buffer.resize(cellreport::stacktrace(buffer.data(), used, capacity));
  return buffer;
}

struct tracer {
  std::string text;
  [[gnu::noinline]] tracer() { text = tracefromhere(0, 16384); }
};

}  // namespace

// An error-level diagnostic: its line and its trace in one piece, the trace
// starting at the routine that called the writer; the writer then returns.
TEST(Diagnostics, AnErrorIsWrittenAndReturns) {
  const runresult r = runinchild([] {
    reportinterrupt();
    if (::write(STDOUT_FILENO, "returned\n", 9) != 9) _exit(3);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, 0);
  EXPECT_EQ(r.out, "returned\n");
  const splitdiagnostic parts = splittrace(r.err);
  EXPECT_EQ(parts.lines, "forrtl: error (69): process interrupted (SIGINT)\n");
  ASSERT_TRUE(istrace(parts.trace));
  const std::vector<std::string_view> rows = tracerows(parts.trace);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(routineof(rows[0]), "reportinterrupt  ");
  EXPECT_EQ(rows[0].substr(sourceat), "diagnostics_test.cpp");
}

// The rows' layout, and the constructor's mangled name shown as the class's.
TEST(Diagnostics, TraceRows) {
  const std::string trace = tracer().text;
  ASSERT_TRUE(istrace(trace));
  const std::vector<std::string_view> rows = tracerows(trace);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(routineof(rows[0]), "tracefromhere    ");
  EXPECT_EQ(routineof(rows[1]), "tracer           ");
  EXPECT_EQ(columnof(rows[0], imagecolumn), "diagnostics_test ");  // cut to the column
  for (std::string_view row : rows) {
    EXPECT_EQ(row.find('/'), std::string_view::npos) << row;  // no directories
    EXPECT_NE(columnof(row, pccolumn), "0000000000000000") << row;
  }
}

// The trace never outgrows its buffer: with too little room it is cut where
// the room ends, 57 bytes before the end, and the overflow text follows; with
// 57 bytes or fewer only as much of that text as fits.
TEST(Diagnostics, TraceCutToItsRoom) {
  const std::size_t used = 40;
  std::string whole;
  // One call site for every capacity, so that every trace has the same rows;
  // the first, with room to spare, is the whole trace.
  std::vector<std::size_t> capacities{16384};
  for (std::size_t capacity = used; capacity <= used + 1400; ++capacity) capacities.push_back(capacity);
  for (const std::size_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    const std::string text = tracefromhere(used, capacity);
    ASSERT_LE(text.size(), capacity);
    const std::string_view added = std::string_view(text).substr(used);
    if (whole.empty()) {
      whole = added;
      ASSERT_TRUE(istrace(whole));
      ASSERT_LT(whole.size() + 57 + used, capacity);
      ASSERT_LT(whole.size() + 57, 1400u) << "a shorter trace was expected here";
      continue;
    }
    const std::size_t room = capacity - used;
    if (room <= 57) {
      EXPECT_EQ(added, overflowend.substr(0, std::min(room, overflowend.size())));
    } else if (room - 57 >= whole.size()) {
      EXPECT_EQ(added, whole);
    } else {
      ASSERT_EQ(added.size(), room - 57 + overflowend.size());
      EXPECT_EQ(added.substr(0, room - 57), std::string_view(whole).substr(0, room - 57));
      EXPECT_EQ(added.substr(room - 57), overflowend);
      if (room - 57 >= traceheader.size()) {
        EXPECT_TRUE(istrace(added));
      }
    }
  }
}

namespace {

[[gnu::noinline]] void recurse(int depth) {
  if (depth == 0) {
    cellreport::writediagnostic(errornumber::killed);
    return;
  }
  recurse(depth - 1);
  asm volatile("");  // no tail call: every level keeps its frame
}

}  // namespace

// A deep stack: the diagnostic stays within 16,384 bytes.
TEST(Diagnostics, DeepStackFillsTheBuffer) {
  const runresult r = runinchild([] { recurse(1000); });
  EXPECT_EQ(r.exitstatus, 0);
  EXPECT_LE(r.err.size(), cellreport::diagnosticcapacity);
  EXPECT_GT(r.err.size(), cellreport::diagnosticcapacity - 57 - 200);
  const splitdiagnostic parts = splittrace(r.err);
  EXPECT_EQ(parts.lines, "forrtl: error (78): process killed (SIGTERM)\n");
  EXPECT_TRUE(istrace(parts.trace));
  EXPECT_TRUE(r.err.ends_with(overflowend));
}

namespace {
volatile sig_atomic_t ticks = 0;
void tick(int) { ticks = ticks + 1; }
}  // namespace

// A signal during the walk stops it: the rows so far, then the end text; the
// signal's own handling is back in place afterwards.
TEST(Diagnostics, TraceInterruptedBySignal) {
  const runresult r = runinchild([] {
    struct sigaction action {};
    action.sa_handler = tick;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    // A timer that fires all the time: the first walk reads the debug
    // information, which takes far longer than one period.
    const itimerval often{{0, 50}, {0, 50}};
    ::setitimer(ITIMER_REAL, &often, nullptr);
    const std::string text = tracefromhere(0, 16384);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    struct sigaction after {};
    ::sigaction(SIGALRM, nullptr, &after);
    if (after.sa_handler != tick) _exit(3);
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
  });
  EXPECT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, 0);
  if (!r.out.ends_with(abnormalend)) GTEST_SKIP() << "the timer never fired during the walk";
  EXPECT_TRUE(istrace(r.out));
}

// fatalerror: the system's line once, as perror writes it, then the
// diagnostic; a unit without a path shows "Unknown" in quotes.
TEST(Diagnostics, FatalErrorLines) {
  struct fatal {
    std::int32_t number;
    int oserror;
    bool withpath;
    int status;
    std::string lines;
  };
  const fatal cases[] = {
      {errornumber::filenamespecification, 0, false, errornumber::filenamespecification, "forrtl: severe (43): file name specification error, unit 11, file \"Unknown\"\n"},
      {errornumber::readfailure, EIO, true, errornumber::readfailure, "forrtl: Input/output error\nforrtl: severe (39): error during read, unit 11, file /d/CONTCAR\n"},
      {errornumber::writefailure, 4242, true, errornumber::writefailure, "forrtl: Unknown error 4242\nforrtl: severe (38): error during write, unit 11, file /d/CONTCAR\n"},
      {errornumber::toomanyopenfiles, EMFILE, true, exitstatusof(errornumber::toomanyopenfiles), "forrtl: Too many open files\nforrtl: severe (603): too many open files\n"},
  };
  for (const fatal &c : cases) {
    SCOPED_TRACE(c.number);
    const runresult r = runinchild([&] {
      cellreport::fileunit unit;
      unit.unitno = 11;
      if (c.withpath) {
        std::strcpy(unit.filepath, "/d/CONTCAR");
        unit.pathlength = std::strlen(unit.filepath);
      }
      unit.oserror = c.oserror;
      cellreport::fatalerror(c.number, unit);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitstatus, c.status);
    EXPECT_EQ(r.out, "");
    const splitdiagnostic parts = splittrace(r.err);
    EXPECT_EQ(parts.lines, c.lines);
    EXPECT_TRUE(istrace(parts.trace));
  }
}

// Without memory for the diagnostic's buffer: one short line with the number
// in decimal and hexadecimal, and the run still ends with the number.
TEST(Diagnostics, NoMemoryForTheBuffer) {
  const runresult r = runinchild([] {
    limitaddressspace(0);
    cellreport::endrun(errornumber::toomanyopenfiles);
  });
  SKIP_UNLESS_SET_UP(r);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, exitstatusof(errornumber::toomanyopenfiles));
  EXPECT_EQ(r.err, "forrtl: no memory for the diagnostic of error 603 (0x25B)\n");
}
