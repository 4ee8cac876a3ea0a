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
#include <string>
#include <vector>

#include "sanitizers.hpp"
#include "runtool.hpp"
#include "syscallfault.hpp"
#include "tracecheck.hpp"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string diagnostic(const tempdir &dir, int number, std::string_view text) {
  return "forrtl: severe (" + std::to_string(number) + "): " + std::string(text) + ", unit 11, file " +
         (fs::canonical(dir.path()) / "CONTCAR").string() + "\n";
}

const std::string oldscript = "an older script, never touched\n";

// Runs the tool on contcar next to an older script and checks how it ended:
// status, the lines before the trace, a well-formed trace, the old script.
void expectfailure(const tempdir &dir, const runoptions &options, int status, const std::string &lines) {
  dir.write("vmdrc.txt", oldscript);
  runresult r = runtool(dir.path(), options);
  ASSERT_TRUE(r.exited) << "killed by signal " << r.termsignal;
  EXPECT_EQ(r.exitstatus, status) << r.err;
  EXPECT_EQ(r.out, "");
  splitdiagnostic parts = splittrace(r.err);
  EXPECT_EQ(parts.lines, lines);
  EXPECT_TRUE(istrace(parts.trace));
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
    expectfailure(dir, {}, 24, diagnostic(dir, 24, "end-of-file during read"));
  }
}

TEST(Reader, SyntaxAndConversionErrors) {
  tempdir dir;
  dir.write("CONTCAR", "title\n1.0\n1 0 0\n0 1 0\n0 0 1x\n");
  expectfailure(dir, {}, 59, diagnostic(dir, 59, "list-directed I/O syntax error"));
  dir.write("CONTCAR", "title\n1.0\n1 0 0\n0 1 0\n0 0 '1'\n");
  expectfailure(dir, {}, 64, diagnostic(dir, 64, "input conversion error"));
}

// Carriage returns before the line feeds, a title four times the buffer and
// no line feed after the last vector: the script of the example.
TEST(Reader, CarriageReturnsAndALongTitle) {
  std::string example = examplecontcar();
  std::string head;
  std::size_t at = 0;
  for (int line = 0; line < 5; ++line) {
    std::size_t end = example.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string text = example.substr(at, end - at);
    if (line == 0) text += std::string(4 * 65536, '#');
    head += text + (line < 4 ? "\r\n" : "");
    at = end + 1;
  }
  tempdir dir;
  dir.write("CONTCAR", head);
  runresult r = runtool(dir.path());
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("vmdrc.txt"), examplescript);
}

TEST(Reader, AReadTheSystemFails) {
  tempdir dir;
  dir.write("CONTCAR", splitafter("1.0\n1 0 0\n", 12345));
  runoptions options;
  options.inchild = [] { refusereads(12345); };
  dir.write("vmdrc.txt", oldscript);
  if (runtool(dir.path(), options).exitstatus == nofilterstatus) GTEST_SKIP() << "seccomp filters cannot be installed here";
  expectfailure(dir, options, 39,
                "forrtl: Input/output error\n" + diagnostic(dir, 39, "error during read"));
}

// Inside an open character constant the failed read ends the run with 59, and
// the system's error still comes first.
TEST(Reader, AReadTheSystemFailsInsideACharacterConstant) {
  tempdir dir;
  dir.write("CONTCAR", splitafter("1.0\n'open\n", 12345));
  runoptions options;
  options.inchild = [] { refusereads(12345); };
  dir.write("vmdrc.txt", oldscript);
  if (runtool(dir.path(), options).exitstatus == nofilterstatus) GTEST_SKIP() << "seccomp filters cannot be installed here";
  expectfailure(dir, options, 59,
                "forrtl: Input/output error\n" + diagnostic(dir, 59, "list-directed I/O syntax error"));
}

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
  options.inchild = [] {
    rlimit limit{96u << 20, 96u << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(252);
  };
  expectfailure(dir, options, 98,
                diagnostic(dir, 98, "cannot allocate memory for the file buffer - out of memory"));
#endif
}
