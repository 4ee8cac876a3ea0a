// The whole run through the real binary: the script's exact bytes, what a
// failed run leaves of an older script, and refused writes made real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "childsetup.hpp"
#include "diagnosticline.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "inputs.hpp"
#include "outcome.hpp"
#include "runtool.hpp"
#include "tempdir.hpp"
#include "tracecheck.hpp"

using namespace testsupport;
namespace fs = std::filesystem;
namespace errornumber = cellreport::errornumber;

namespace {

// A structure file with a title, the scaling line and the given lines.
std::string contcar(std::string_view scaling, std::vector<std::string> rows,
                    std::string_view title = "test cell") {
  std::string text = std::string(title) + "\n" + std::string(scaling) + "\n";
  for (auto &row : rows) text += row + "\n";
  return text;
}

struct runcase {
  const char *name;
  std::string input;
  std::string line1;
};

// A silent run that wrote the script of line1.
void expectscript(const tempdir &dir, const runresult &r, std::string_view line1) {
  expectsuccess(r);
  EXPECT_EQ(dir.read("vmdrc.txt"), scriptwith(line1));
}

// Each case in a fresh directory: the run succeeds and writes its line 1.
void runeach(const std::vector<runcase> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    dir.write("CONTCAR", c.input);
    expectscript(dir, runtool(dir.path()), c.line1);
  }
}

}  // namespace

// The shipped graphite cell: its script, 104 bytes.
TEST(Run, GraphiteCell) {
  tempdir dir;
  dir.write("CONTCAR", graphitecontcar());
  expectsuccess(runtool(dir.path()));
  EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
  EXPECT_EQ(dir.read("vmdrc.txt").size(), 104u);
}

// Layout variants of the triclinic cell's head give the same script.
TEST(Run, TriclinicCellInEveryLayout) {
  const std::vector<runcase> cases = {
      {"as given", std::string(tricliniccontcar), std::string(triclinicline)},
      {"nine on one line", "t\n1.5\n4.0 0.0 0.0 1.0 5.0 0.0 -1.0 2.0 6.0\n", std::string(triclinicline)},
      {"one per line", "t\n1.5\n4.0\n0.0\n0.0\n1.0\n5.0\n0.0\n-1.0\n2.0\n6.0\n", std::string(triclinicline)},
      {"empty title", "\n1.5\n4.0 0.0 0.0\n1.0 5.0 0.0\n-1.0 2.0 6.0\n", std::string(triclinicline)},
      {"more numbers on the scaling line", "t\n1.5 1.5 1.5\n4.0 0.0 0.0\n1.0 5.0 0.0\n-1.0 2.0 6.0\n", std::string(triclinicline)},
      {"no final line feed", "t\n1.5\n4.0 0.0 0.0\n1.0 5.0 0.0\n-1.0 2.0 6.0", std::string(triclinicline)},
      {"CR LF line ends", "t\r\n1.5\r\n4.0 0.0 0.0\r\n1.0 5.0 0.0\r\n-1.0 2.0 6.0\r\n", std::string(triclinicline)},
      {"any bytes after the ninth value",
       "t\n1.5\n4.0 0.0 0.0\n1.0 5.0 0.0\n-1.0 2.0 6.0 ! not read\n\x01\xff\x1a garbage 'open\n(((\n",
       std::string(triclinicline)},
  };
  runeach(cases);
}

TEST(Run, ArgumentsAreIgnored) {
  tempdir dir;
  dir.write("CONTCAR", graphitecontcar());
  runoptions options;
  options.args = {"--help", "-v", "CONTCAR", "other"};
  expectsuccess(runtool(dir.path(), options));
  EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
}

// A second run, and a run over an older longer script, truncate in place.
TEST(Run, RunningAgainReplacesTheScriptInPlace) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  dir.write("vmdrc.txt", std::string(5000, 'x'));
  struct stat before {};
  ASSERT_EQ(::stat((dir / "vmdrc.txt").c_str(), &before), 0);
  expectscript(dir, runtool(dir.path()), std::string(triclinicline));
  expectscript(dir, runtool(dir.path()), std::string(triclinicline));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "vmdrc.txt").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_size, 104);
}

// Field placement: fields touch, asterisks, NaN words, negative lengths.
TEST(Run, NumberFieldsInTheScript) {
  const std::vector<runcase> cases = {
      {"cubic", contcar("1.0", {"4 0 0", "0 4 0", "0 0 4"}),
       "pbc set {    4.000   4.000   4.000  90.000  90.000  90.000 }"},
      {"hexagonal", contcar("1.0", {"3 0 0", "-1.5 2.598076211 0", "0 0 5"}),
       "pbc set {    3.000   3.000   5.000  90.000  90.000 120.000 }"},
      {"too wide", contcar("1.0", {"10000 0 0", "0 4 0", "0 0 4"}),
       "pbc set { ********   4.000   4.000  90.000  90.000  90.000 }"},
      {"fields touch", contcar("1.0", {"4 0 0", "0 1000 0", "0 0 4"}),
       "pbc set {    4.0001000.000   4.000  90.000  90.000  90.000 }"},
      {"negative scaling", contcar("-1", {"4 0 0", "0 100 0", "0 0 4"}),
       "pbc set {   -4.000-100.000  -4.000  90.000  90.000  90.000 }"},
      {"zero row", contcar("1.0", {"4 0 0", "0 4 0", "0 0 0"}),
       "pbc set {    4.000   4.000   0.000     NaN     NaN  90.000 }"},
      {"triclinic", contcar("1.0", {"5.1 0 0", "1.3 6.2 0", "-0.9 1.7 7.4"}),
       "pbc set {    5.100   6.335   7.646  78.846  96.760  78.158 }"},
      {"single-precision divisor", contcar("1.0", {"4 2 1", "3 1 1", "0 0 5"}),
       "pbc set {    4.583   3.317   5.000  72.452  77.396   9.275 }"},
      {"infinite component", contcar("1.0", {"inf 0 0", "0 4 0", "0 0 4"}),
       "pbc set { Infinity   4.000   4.000  90.000     NaN     NaN }"},
      {"repeat counts", contcar("1.0", {"4 2*0", "0 4 0", "2*0 4"}),
       "pbc set {    4.000   4.000   4.000  90.000  90.000  90.000 }"},
      // A scaling read that delivers no value leaves the factor at 0.
      {"scaling slash", contcar("/", {"4 0 0", "0 4 0", "0 0 4"}),
       "pbc set {    0.000   0.000   0.000     NaN     NaN     NaN }"},
      {"scaling null value", contcar(", 2.0", {"4 0 0", "0 4 0", "0 0 4"}),
       "pbc set {    0.000   0.000   0.000     NaN     NaN     NaN }"},
      // An element a slash leaves without a value stays 0.
      {"vector slash", contcar("1.0", {"4 0 0", "0 4 /", "0 0 4"}),
       "pbc set {    4.000   4.000   0.000     NaN     NaN  90.000 }"},
  };
  runeach(cases);
}

// Every failure before the script is opened leaves an older script as it was.
TEST(Run, FailuresBeforeTheScriptLeaveItUntouched) {
  struct failcase {
    const char *name;
    const char *contcar;  // nullptr: no CONTCAR at all
    int status;
  };
  const std::vector<failcase> cases = {
      {"missing", nullptr, errornumber::filenotfound},
      {"empty", "", errornumber::endoffile},
      {"title only", "title\n", errornumber::endoffile},
      {"ends after line 4", "t\n1.0\n1 0 0\n0 1 0\n", errornumber::endoffile},
      {"eight numbers", "t\n1.0\n1 0 0\n0 1 0\n0 0\n", errornumber::endoffile},
      {"control-Z line", "t\n1.0\n1 0 0\n\x1a\n0 1 0\n0 0 1\n", errornumber::endoffile},
      {"syntax error", "t\n1.0x\n1 0 0\n0 1 0\n0 0 1\n", errornumber::syntaxerror},
      {"syntax error in a vector", "t\n1.0\n1 0 0\n0 1 0 x\n0 0 1\n", errornumber::syntaxerror},
      {"conversion error", "t\n1e400\n1 0 0\n0 1 0\n0 0 1\n", errornumber::conversionerror},
      {"truth value", "t\n1.0\n1 0 0\nT 1 0\n0 0 1\n", errornumber::conversionerror},
      {"open quote", "t\n1.0\n1 0 'open\n0 1 0\n0 0 1\n", errornumber::syntaxerror},
  };
  const std::string old = "old script, kept\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    if (c.contcar) dir.write("CONTCAR", c.contcar);
    dir.write("vmdrc.txt", old);
    ASSERT_EQ(::chmod((dir / "vmdrc.txt").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "vmdrc.txt").c_str(), &before), 0);
    runresult r = runtool(dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitstatus, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("vmdrc.txt"), old);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "vmdrc.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(istrace(splittrace(r.err).trace));
  }
  // And none is created when there was none.
  tempdir dir;
  dir.write("CONTCAR", "t\n1.0\n");
  EXPECT_EQ(runtool(dir.path()).exitstatus, errornumber::endoffile);
  EXPECT_FALSE(dir.exists("vmdrc.txt"));
}

namespace {

// A write of record 2 that the system refuses, and the script before the run.
struct refusedwrite {
  const char *name;
  std::function<void()> inchild;
  const char *osline;
  std::string older;  // empty: none
};

void PrintTo(const refusedwrite &c, std::ostream *out) { *out << c.name; }

class RecordTwoRefused : public testing::TestWithParam<refusedwrite> {};

}  // namespace

// Record 2 refused: 38 with the system's text, and exactly record 1 stays in
// the file.
TEST_P(RecordTwoRefused, LeavesRecordOne) {
  const refusedwrite &c = GetParam();
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  if (!c.older.empty()) dir.write("vmdrc.txt", c.older);
  runoptions options;
  options.inchild = c.inchild;
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::writefailure,
                c.osline + severeline(errornumber::writefailure, "error during write", 12, dir.where() + "/vmdrc.txt"));
  EXPECT_EQ(dir.read("vmdrc.txt"), std::string(triclinicline) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Run, RecordTwoRefused,
    testing::Values(
        // The file system answers the 12-byte write of record 2: the disk is full.
        refusedwrite{"DiskFull", [] { refusesyscall(SYS_write, 4, 12, ENOSPC); }, "forrtl: No space left on device\n", ""},
        // The kernel's own file-size limit, which record 2 would pass.
        refusedwrite{"FileSizeLimit",
                     [] {
                       ::signal(SIGXFSZ, SIG_IGN);
                       limitresource(RLIMIT_FSIZE, 61);
                     },
                     "forrtl: File too large\n", std::string(300, 'o')}),
    [](const testing::TestParamInfo<refusedwrite> &info) { return std::string(info.param.name); });

namespace {

// An independent route to the script for plain heads: strtod for the numbers,
// snprintf for the fields; the geometry follows the same written grouping.
std::string field(double v) {
  if (std::isnan(v)) return "     NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "    -Inf";
  char text[64];
  int n = std::snprintf(text, sizeof text, "%8.3f", v == 0 ? 0.0 : v);
  return n == 8 ? std::string(text, 8) : std::string(8, '*');
}

std::string referenceline(const std::string &input) {
  std::istringstream in(input);
  std::string line;
  std::getline(in, line);  // title
  std::getline(in, line);
  double s = std::strtod(line.c_str(), nullptr);
  double r[3][3];
  std::string rest;
  while (std::getline(in, line)) rest += line + " ";
  const char *p = rest.c_str();
  for (auto &row : r)
    for (double &x : row) {
      char *end;
      x = std::strtod(p, &end);
      p = end;
    }
  auto dot = [](const double *a, const double *b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; };
  double len[3];
  for (int i = 0; i < 3; ++i) len[i] = std::sqrt(dot(r[i], r[i])) * s;
  double s2 = s * s;
  auto deg = [](double w) { return (std::acos(w) * 180.0) / 3.1415925025939941; };
  double al = deg((dot(r[1], r[2]) * s2) / (len[1] * len[2]));
  double be = deg((dot(r[0], r[2]) * s2) / (len[2] * len[0]));
  double ga = deg((s2 * dot(r[0], r[1])) / (len[1] * len[0]));
  return "pbc set { " + field(len[0]) + field(len[1]) + field(len[2]) + field(al) + field(be) + field(ga) + " }";
}

}  // namespace

// Real structure files: every one gives a well-formed script that agrees with
// the independent route above.
TEST(Run, RealStructureFiles) {
  int files = 0;
  for (const auto &entry : fs::directory_iterator(corpusdir())) {
    SCOPED_TRACE(entry.path().filename().string());
    std::string input = readfile(entry.path());
    tempdir dir;
    dir.write("CONTCAR", input);
    // The reference reads only the first five lines, which hold the head here.
    std::istringstream in(input);
    std::string head, line;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) head += line + "\n";
    expectscript(dir, runtool(dir.path()), referenceline(head));
    ++files;
  }
  EXPECT_GT(files, 0);
}
