// Reading "CONTCAR" through the real binary: the exact diagnostics of a file
// that ends early, a read the system fails and a line that memory cannot
// hold, and a file in carriage-return line ends with a very long title.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "childsetup.hpp"
#include "diagnosticline.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "inputs.hpp"
#include "outcome.hpp"
#include "runtool.hpp"
#include "sanitizers.hpp"
#include "tempdir.hpp"

using namespace testsupport;
namespace fs = std::filesystem;
namespace errornumber = cellreport::errornumber;

namespace {

// The diagnostic line of number for the structure file in dir.
std::string diagnostic(const tempdir &dir, int number, std::string_view text) {
  return severeline(number, text, 11, dir.where() + "/CONTCAR");
}

const std::string oldscript = "an older script, never touched\n";

// Runs the tool in dir next to an older script.
runresult runbesidescript(const tempdir &dir, const runoptions &options = {}) {
  dir.write("vmdrc.txt", oldscript);
  return runtool(dir.path(), options);
}

// The run r in dir failed with status and the lines, and the older script
// stayed.
void expectscriptleft(const tempdir &dir, const runresult &r, int status, const std::string &lines) {
  expectfailure(r, status, lines);
  EXPECT_EQ(dir.read("vmdrc.txt"), oldscript);
}

// Every read of exactly count bytes fails with EIO: the kernel answers the
// tool's own read of the structure file, and nothing else asks for that size.
void refusereads(unsigned count) { refusesyscall(SYS_read, -1, count, EIO); }

// The head of a file whose first block read ends inside line 4, so
// that line is completed by a second read of exactly prefix's size.
std::string splitafter(const std::string &lines2and3, std::size_t prefix) {
  std::string head = std::string(prefix - lines2and3.size() - 1, 'T') + "\n" + lines2and3;
  return head + "0 1 0" + std::string(70000, ' ') + "\n0 0 1\n";
}

}  // namespace

TEST(Reader, AFileThatEndsTooEarly) {
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"empty", ""},
      {"title only", "title\n"},
      {"title without line feed", "title"},
      {"control-Z as line 2", "title\n\x1a\n1.0\n1 0 0\n0 1 0\n0 0 1\n"},
      {"eight numbers and empty lines", "title\r\n1.0\r\n1 0 0\r\n0 1 0\r\n0 0\r\n\r\n\r\n"},
  };
  for (const auto &[name, contcar] : cases) {
    SCOPED_TRACE(name);
    tempdir dir;
    dir.write("CONTCAR", contcar);
    expectscriptleft(dir, runbesidescript(dir), errornumber::endoffile,
                     diagnostic(dir, errornumber::endoffile, "end-of-file during read"));
  }
}

TEST(Reader, SyntaxAndConversionErrors) {
  tempdir dir;
  dir.write("CONTCAR", "title\n1.0\n1 0 0\n0 1 0\n0 0 1x\n");
  expectscriptleft(dir, runbesidescript(dir), errornumber::syntaxerror,
                   diagnostic(dir, errornumber::syntaxerror, "list-directed I/O syntax error"));
  dir.write("CONTCAR", "title\n1.0\n1 0 0\n0 1 0\n0 0 '1'\n");
  expectscriptleft(dir, runbesidescript(dir), errornumber::conversionerror,
                   diagnostic(dir, errornumber::conversionerror, "input conversion error"));
}

// Carriage returns before the line feeds, a title four times the buffer and
// no line feed after the last vector: the graphite cell's script.
TEST(Reader, CarriageReturnsAndALongTitle) {
  const std::string graphite = graphitecontcar();
  std::string head;
  std::size_t at = 0;
  for (int line = 0; line < 5; ++line) {
    std::size_t end = graphite.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string text = graphite.substr(at, end - at);
    if (line == 0) text += std::string(4 * 65536, '#');
    head += text + (line < 4 ? "\r\n" : "");
    at = end + 1;
  }
  tempdir dir;
  dir.write("CONTCAR", head);
  expectsuccess(runtool(dir.path()));
  EXPECT_EQ(dir.read("vmdrc.txt"), graphitescript);
}

namespace {

// A read of the structure file that the system fails, and where it happens.
struct failedread {
  const char *name;
  const char *lines2and3;  // before the line that the failed read would complete
  int number;
  const char *text;
};

void PrintTo(const failedread &c, std::ostream *out) { *out << c.name; }

class AReadTheSystemFails : public testing::TestWithParam<failedread> {};

}  // namespace

// The system's error comes first, then the number: 39 for a failed read, and
// 59 inside an open character constant, which the read ends.
TEST_P(AReadTheSystemFails, TheSystemsErrorFirst) {
  const failedread &c = GetParam();
  tempdir dir;
  dir.write("CONTCAR", splitafter(c.lines2and3, 12345));
  runoptions options;
  options.inchild = [] { refusereads(12345); };
  const runresult r = runbesidescript(dir, options);
  SKIP_UNLESS_SET_UP(r);
  expectscriptleft(dir, r, c.number, "forrtl: Input/output error\n" + diagnostic(dir, c.number, c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Reader, AReadTheSystemFails,
    testing::Values(failedread{"BetweenNumbers", "1.0\n1 0 0\n", errornumber::readfailure, "error during read"},
                    failedread{"InsideACharacterConstant", "1.0\n'open\n", errornumber::syntaxerror,
                               "list-directed I/O syntax error"}),
    [](const testing::TestParamInfo<failedread> &info) { return std::string(info.param.name); });

// A first line that the address-space limit leaves no room for: 98, without
// a system error line.
TEST(Reader, NoMemoryForTheFirstLine) {
#ifdef CELLREPORT_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  tempdir dir;
  dir.write("CONTCAR", "");  // made sparse: NULs without a line feed
  {
    std::error_code ec;
    fs::resize_file(dir / "CONTCAR", 512u << 20, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  runoptions options;
  options.inchild = [] { limitresource(RLIMIT_AS, 96u << 20); };
  const runresult r = runbesidescript(dir, options);
  SKIP_UNLESS_SET_UP(r);
  expectscriptleft(dir, r, errornumber::nofilebuffer,
                   diagnostic(dir, errornumber::nofilebuffer, "cannot allocate memory for the file buffer - out of memory"));
#endif
}
