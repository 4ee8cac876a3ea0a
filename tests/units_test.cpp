// Opening and closing the two files: what the real binary shows for every way
// an open can go, and the unit layer's own bookkeeping seen from inside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "childrun.hpp"
#include "childsetup.hpp"
#include "deeppath.hpp"
#include "diagnosticline.hpp"
#include "diagnostics.hpp"
#include "errornumbers.hpp"
#include "faults.hpp"
#include "inputs.hpp"
#include "mounts.hpp"
#include "outcome.hpp"
#include "privileges.hpp"
#include "records.hpp"
#include "runtool.hpp"
#include "tempdir.hpp"
#include "tracecheck.hpp"
#include "units.hpp"

using namespace testsupport;
namespace fs = std::filesystem;
namespace errornumber = cellreport::errornumber;

namespace {

mode_t modeof(const fs::path &file) {
  struct stat status;
  if (::stat(file.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

void makesocket(const fs::path &file) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(file.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, file.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(fd);
}

// A directory the user may read and enter but not write in.
void closedirectory(const tempdir &dir) { ::chmod(dir.path().c_str(), 0555); }

}  // namespace

// Every refusal of the structure file: the system's text first, then the
// number that the refusal maps to; an older script stays as it was. A file
// the user may not read is refused to a user that permissions bind.
TEST(Units, StructureFileRefused) {
  struct refusal {
    const char *name;
    std::function<void(const tempdir &)> setup;
    bool unprivileged;
    int number;
    const char *osline;
    const char *text;
  };
  const refusal refusals[] = {
      {"missing", [](const tempdir &) {}, false, errornumber::filenotfound, "forrtl: No such file or directory\n",
       "file not found"},
      {"a directory", [](const tempdir &d) { fs::create_directory(d / "CONTCAR"); }, false, errornumber::openfailure,
       "forrtl: Is a directory\n", "open failure"},
      {"a socket", [](const tempdir &d) { makesocket(d / "CONTCAR"); }, false, errornumber::nosuchdevice,
       "forrtl: No such device or address\n", "no such device"},
      {"reached through a file", [](const tempdir &d) {
         d.write("plain", "");
         fs::create_symlink("plain/CONTCAR", d / "CONTCAR");
       }, false, errornumber::filenamespecification, "forrtl: Not a directory\n", "file name specification error"},
      {"a loop of links", [](const tempdir &d) {
         fs::create_symlink("CONTCAR", d / "CONTCAR");
       }, false, errornumber::openfailure, "forrtl: Too many levels of symbolic links\n", "open failure"},
      {"mode 0000", [](const tempdir &d) { d.write("CONTCAR", tricliniccontcar), ::chmod((d / "CONTCAR").c_str(), 0); },
       true, errornumber::permissiondenied, "forrtl: Permission denied\n", "permission to access file denied"},
      {"mode 0200", [](const tempdir &d) { d.write("CONTCAR", tricliniccontcar), ::chmod((d / "CONTCAR").c_str(), 0200); },
       true, errornumber::permissiondenied, "forrtl: Permission denied\n", "permission to access file denied"},
  };
  const unprivileged user;
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    c.setup(dir);
    dir.write("vmdrc.txt", "older\n");
    const runresult r = runtool(dir.path(), c.unprivileged ? user.options() : runoptions{});
    SKIP_UNLESS_SET_UP(r);
    expectfailure(r, c.number, c.osline + severeline(c.number, c.text, 11, dir.where() + "/CONTCAR"));
    EXPECT_EQ(dir.read("vmdrc.txt"), "older\n");
  }
}

// A structure file that may only be read is connected for reading only.
TEST(Units, ReadOnlyStructureFile) {
  const unprivileged user;
  for (const bool unprivileged : {false, true}) {
    SCOPED_TRACE(unprivileged ? "as a user that permissions bind" : "as the test user");
    tempdir dir;
    dir.write("CONTCAR", tricliniccontcar);
    ::chmod((dir / "CONTCAR").c_str(), 0444);
    if (unprivileged) user.own(dir.path());
    const runresult r = runtool(dir.path(), unprivileged ? user.options() : runoptions{});
    SKIP_UNLESS_SET_UP(r);
    expectsuccess(r);
    EXPECT_EQ(dir.read("vmdrc.txt"), triclinicscript());
  }
}

// Every refusal of the script file to a user that permissions bind, and what
// each leaves of it. The structure file is always read whole first: a bad
// one is reported instead.
TEST(Units, ScriptFileRefused) {
  struct refusal {
    const char *name;
    std::function<void(const tempdir &, const unprivileged &)> setup;
    mode_t umaskvalue;
    int number;
    const char *osline;
    const char *text;
    std::function<void(const tempdir &)> check;
  };
  const refusal refusals[] = {
      {"a directory", [](const tempdir &d, const unprivileged &) { fs::create_directory(d / "vmdrc.txt"); }, 022,
       errornumber::openfailure, "forrtl: Is a directory\n", "open failure",
       [](const tempdir &d) { EXPECT_TRUE(fs::is_directory(d / "vmdrc.txt")); }},
      {"existing, read-only",
       [](const tempdir &d, const unprivileged &) {
         d.write("vmdrc.txt", "older and longer than nothing\n");
         ::chmod((d / "vmdrc.txt").c_str(), 0444);
       },
       022, errornumber::writefailure, "", "error during write",
       [](const tempdir &d) {
         EXPECT_EQ(d.read("vmdrc.txt"), "older and longer than nothing\n");
         EXPECT_EQ(modeof(d / "vmdrc.txt"), 0444u);
       }},
      {"missing, the directory not writable", [](const tempdir &d, const unprivileged &) { closedirectory(d); }, 022,
       errornumber::permissiondenied, "forrtl: Permission denied\n", "permission to access file denied",
       [](const tempdir &d) { EXPECT_FALSE(d.exists("vmdrc.txt")); }},
      {"created without write permission (umask 0222)",
       [](const tempdir &d, const unprivileged &user) { user.own(d.path()); }, 0222, errornumber::writefailure, "",
       "error during write",
       [](const tempdir &d) {
         EXPECT_EQ(d.read("vmdrc.txt"), "");
         EXPECT_EQ(modeof(d / "vmdrc.txt"), 0444u);
       }},
  };
  const unprivileged user;
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    dir.write("CONTCAR", tricliniccontcar);
    c.setup(dir, user);
    const runresult r = runtool(dir.path(), user.options(c.umaskvalue));
    SKIP_UNLESS_SET_UP(r);
    expectfailure(r, c.number, c.osline + severeline(c.number, c.text, 12, dir.where() + "/vmdrc.txt"));
    c.check(dir);
  }

  // The structure file is read before the script file is opened.
  tempdir dir;
  dir.write("CONTCAR", "title\n1.0\n1 0 0\n");
  dir.write("vmdrc.txt", "older\n");
  ::chmod((dir / "vmdrc.txt").c_str(), 0444);
  const runresult r = runtool(dir.path(), user.options());
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::endoffile,
                severeline(errornumber::endoffile, "end-of-file during read", 11, dir.where() + "/CONTCAR"));
  EXPECT_EQ(dir.read("vmdrc.txt"), "older\n");
}

// Script files that can be written: created with 0666 less the umask, or cut
// and rewritten in place, through links, keeping their mode.
TEST(Units, ScriptFileWritten) {
  const std::string script = triclinicscript();
  const std::string longer = std::string(500, 'x') + "\n";
  struct writable {
    const char *name;
    std::function<void(const tempdir &)> setup;
    mode_t umaskvalue;
    bool unprivileged;
    std::function<void(const tempdir &)> check;
  };
  const writable cases[] = {
      {"created under umask 022", [](const tempdir &) {}, 022, false,
       [](const tempdir &d) { EXPECT_EQ(modeof(d / "vmdrc.txt"), 0644u); }},
      {"created under umask 027", [](const tempdir &) {}, 027, false,
       [](const tempdir &d) { EXPECT_EQ(modeof(d / "vmdrc.txt"), 0640u); }},
      {"created under umask 0", [](const tempdir &) {}, 0, false,
       [](const tempdir &d) { EXPECT_EQ(modeof(d / "vmdrc.txt"), 0666u); }},
      {"existing and longer, mode kept",
       [&](const tempdir &d) {
         d.write("vmdrc.txt", longer);
         ::chmod((d / "vmdrc.txt").c_str(), 0600);
       },
       022, false, [](const tempdir &d) { EXPECT_EQ(modeof(d / "vmdrc.txt"), 0600u); }},
      {"existing and writable, in a directory the user may not write",
       [&](const tempdir &d) {
         d.write("vmdrc.txt", longer);
         ::chmod((d / "vmdrc.txt").c_str(), 0666);
         closedirectory(d);
       },
       022, true, [](const tempdir &d) { EXPECT_EQ(modeof(d / "vmdrc.txt"), 0666u); }},
      {"a symbolic link to a file",
       [&](const tempdir &d) {
         d.write("target", longer);
         fs::create_symlink("target", d / "vmdrc.txt");
       },
       022, false,
       [&](const tempdir &d) {
         EXPECT_TRUE(fs::is_symlink(d / "vmdrc.txt"));
         EXPECT_EQ(d.read("target"), script);
       }},
      {"a dangling symbolic link", [](const tempdir &d) { fs::create_symlink("target", d / "vmdrc.txt"); }, 022,
       false,
       [&](const tempdir &d) {
         EXPECT_TRUE(fs::is_symlink(d / "vmdrc.txt"));
         EXPECT_EQ(d.read("target"), script);
         EXPECT_EQ(modeof(d / "target"), 0644u);
       }},
      {"a hard link",
       [&](const tempdir &d) {
         d.write("other", longer);
         fs::create_hard_link(d / "other", d / "vmdrc.txt");
       },
       022, false,
       [&](const tempdir &d) {
         EXPECT_TRUE(fs::equivalent(d / "other", d / "vmdrc.txt"));
         EXPECT_EQ(fs::hard_link_count(d / "vmdrc.txt"), 2u);
         EXPECT_EQ(d.read("other"), script);
       }},
  };
  const unprivileged user;
  for (const writable &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    dir.write("CONTCAR", tricliniccontcar);
    c.setup(dir);
    runoptions options = c.unprivileged ? user.options(c.umaskvalue) : runoptions{};
    if (!c.unprivileged) options.inchild = [umaskvalue = c.umaskvalue] { ::umask(umaskvalue); };
    const runresult r = runtool(dir.path(), options);
    SKIP_UNLESS_SET_UP(r);
    expectsuccess(r);
    EXPECT_EQ(dir.read("vmdrc.txt"), script);
    c.check(dir);
  }
}

// A script name that leads to the connected structure file is refused as an
// open (30, no system text) before a byte of either file changes; the links
// to other files above are still written through.
TEST(Units, ScriptNameThatIsTheStructureFile) {
  struct link {
    const char *name;
    std::function<void(const tempdir &)> make;
    bool needsproc = false;
  };
  const link cases[] = {
      {"a symbolic link to CONTCAR", [](const tempdir &d) { fs::create_symlink("CONTCAR", d / "vmdrc.txt"); }},
      {"a hard link to CONTCAR", [](const tempdir &d) { fs::create_hard_link(d / "CONTCAR", d / "vmdrc.txt"); }},
      {"a symbolic link to CONTCAR's open descriptor",
       [](const tempdir &d) { fs::create_symlink("/proc/self/fd/3", d / "vmdrc.txt"); }, true},
  };
  for (const link &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsproc && !fs::exists("/proc/self/fd")) continue;  // no /proc here: nothing to link to
    tempdir dir;
    dir.write("CONTCAR", tricliniccontcar);
    c.make(dir);
    const runresult r = runtool(dir.path());
    expectfailure(r, errornumber::openfailure,
                  severeline(errornumber::openfailure, "open failure", 12, dir.where() + "/vmdrc.txt"));
    EXPECT_EQ(dir.read("CONTCAR"), tricliniccontcar);
  }
}

// On a read-only file system the structure file is connected for reading
// only. A missing script cannot be created (9, with the system's text); an
// existing one is connected for reading only too, and the first write step
// refuses it (47); either way nothing is written.
TEST(Units, ScriptOnAReadOnlyFileSystem) {
  struct mounted {
    const char *name;
    const char *older;  // nullptr: no script before the run
    int number;
    const char *osline;
    const char *text;
  };
  const mounted cases[] = {
      {"missing", nullptr, errornumber::permissiondenied, "forrtl: Read-only file system\n",
       "permission to access file denied"},
      {"existing", "older\n", errornumber::writetoreadonly, "", "write to READONLY file"},
  };
  for (const mounted &c : cases) {
    SCOPED_TRACE(c.name);
    tempdir dir;
    dir.write("CONTCAR", tricliniccontcar);
    if (c.older) dir.write("vmdrc.txt", c.older);
    runoptions options;
    options.inchild = readonlymount(dir.path());
    const runresult r = runtool(dir.path(), options);
    SKIP_UNLESS_SET_UP(r);
    expectfailure(r, c.number, c.osline + severeline(c.number, c.text, 12, dir.where() + "/vmdrc.txt"));
    if (c.older)
      EXPECT_EQ(dir.read("vmdrc.txt"), c.older);
    else
      EXPECT_FALSE(dir.exists("vmdrc.txt"));
  }
}

// No descriptor left for the structure file: 603, whose text names no file;
// the exit status arrives as its low eight bits.
TEST(Units, TooManyOpenFiles) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  runoptions options;
  options.inchild = [] { limitresource(RLIMIT_NOFILE, 3); };
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  if (r.exitstatus == 127 && r.err.find("error while loading shared libraries") != std::string::npos)
    GTEST_SKIP() << "the tool is linked dynamically: its loader needs descriptors for the libraries";
  expectfailure(r, exitstatusof(errornumber::toomanyopenfiles), "forrtl: Too many open files\n" + severeline(errornumber::toomanyopenfiles, "too many open files"));
  EXPECT_FALSE(dir.exists("vmdrc.txt"));
}

// The path limit: the directory, "/" and the name may make 4096 characters.
// One more is refused before any open, with no path to show; a directory the
// 4096-byte buffer cannot hold is taken as "./".
TEST(Units, PathLengthLimits) {
  tempdir dir;
  const std::string script = triclinicscript();
  struct limitcase {
    std::size_t directorylength;
    bool withcontcar;
    int status;
    std::function<std::string(const std::string &)> lines;  // from the directory
  };
  const limitcase cases[] = {
      {4088, true, errornumber::filenamespecification,
       [](const std::string &d) {
         return "forrtl: File name too long\n" + severeline(errornumber::filenamespecification, "file name specification error", 11, d + "/CONTCAR");
       }},
      {4089, true, errornumber::filenamespecification,
       [](const std::string &) { return severeline(errornumber::filenamespecification, "file name specification error", 11, "\"Unknown\""); }},
      {4095, true, errornumber::filenamespecification,
       [](const std::string &) { return severeline(errornumber::filenamespecification, "file name specification error", 11, "\"Unknown\""); }},
      {4096, true, 0, nullptr},
      {4300, true, 0, nullptr},
      {4300, false, errornumber::filenotfound,
       [](const std::string &) {
         return "forrtl: No such file or directory\n" + severeline(errornumber::filenotfound, "file not found", 11, "./CONTCAR");
       }},
  };
  for (const limitcase &c : cases) {
    SCOPED_TRACE("directory of " + std::to_string(c.directorylength) + " characters");
    const deeppath deep(dir.where(), c.directorylength);
    ASSERT_EQ(deep.path().size(), c.directorylength);
    if (c.withcontcar) deep.write("CONTCAR", tricliniccontcar);
    runoptions options;
    options.inchild = deep.enter();
    const runresult r = runtool(dir.path(), options);
    SKIP_UNLESS_SET_UP(r);
    if (c.status == 0) {
      expectsuccess(r);
      EXPECT_EQ(deep.read("vmdrc.txt"), script);
    } else {
      expectfailure(r, c.status, c.lines(deep.path()));
    }
  }
}

// A long directory path is written whole, on the one diagnostic line.
TEST(Units, LongPathInTheDiagnostic) {
  tempdir dir;
  const deeppath deep(dir.where(), 4000);
  runoptions options;
  options.inchild = deep.enter();
  const runresult r = runtool(dir.path(), options);
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::filenotfound, "forrtl: No such file or directory\n" + severeline(errornumber::filenotfound, "file not found", 11, deep.path() + "/CONTCAR"));
}

// A directory whose name ends in a blank is the directory the tool runs in:
// dropping the blank would name its neighbour.
TEST(Units, DirectoryNameEndingInABlank) {
  tempdir dir;
  fs::create_directory(dir / "run ");
  fs::create_directory(dir / "run");
  writefile(dir / "run" / "CONTCAR", "neighbour\n1.0\n1 0 0\n0 1 0\n0 0 1\n");
  const runresult missing = runtool(dir / "run ");
  expectfailure(missing, errornumber::filenotfound,
                "forrtl: No such file or directory\n" + severeline(errornumber::filenotfound, "file not found", 11, dir.where() + "/run /CONTCAR"));
  writefile(dir / "run " / "CONTCAR", tricliniccontcar);
  expectsuccess(runtool(dir / "run "));
  EXPECT_EQ(readfile(dir / "run " / "vmdrc.txt"), triclinicscript());
  EXPECT_FALSE(fs::exists(dir / "run" / "vmdrc.txt"));
}

// Started in the root directory the paths have one "/": the tool runs
// chrooted into a fresh directory, never in the real root.
TEST(Units, RootDirectory) {
  if (!isroot()) GTEST_SKIP() << "needs root to change the root directory";
  for (const bool withcontcar : {true, false}) {
    SCOPED_TRACE(withcontcar ? "with CONTCAR" : "without CONTCAR");
    tempdir dir;
    fs::copy_file(toolbinary(), dir / "cellreport");
    if (withcontcar) dir.write("CONTCAR", tricliniccontcar);
    const std::string path = dir.path().string();
    runoptions options;
    options.binary = "/cellreport";
    options.inchild = [path] {
      if (::chroot(path.c_str()) != 0) setupfailed(setupstep::directory, "chroot " + path);
      enterdirectory("/");
    };
    const runresult r = runtool(dir.path(), options);
    SKIP_UNLESS_SET_UP(r) << "; the new root holds the tool alone, no loader for a dynamically linked one";
    if (withcontcar) {
      expectsuccess(r);
      EXPECT_EQ(dir.read("vmdrc.txt"), triclinicscript());
    } else {
      expectfailure(r, errornumber::filenotfound, "forrtl: No such file or directory\n" + severeline(errornumber::filenotfound, "file not found", 11, "/CONTCAR"));
    }
  }
}

namespace {

// Runs in the directory for the life of the object.
class insidedirectory {
 public:
  explicit insidedirectory(const fs::path &dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~insidedirectory() { fs::current_path(before_); }

 private:
  fs::path before_;
};

bool isopen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

// What a caller of openunit sees for the kinds of object a name can reach:
// the path the diagnostics show (without the blanks around the name), whether
// it is a disk file, a descriptor open for reading and writing, and the
// records from the file's start; closeunit gives the descriptor back.
TEST(Units, AConnectedUnitAsItsCallerSeesIt) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "null");
  insidedirectory inside(dir.path());
  const std::string_view title = tricliniccontcar.substr(0, tricliniccontcar.find('\n'));
  struct kind {
    const char *name;
    const char *status;
    bool diskfile;
    std::string_view firstrecord;  // empty: not read
  };
  for (const kind &k : {kind{"  CONTCAR  ", "OLD", true, title}, kind{"fifo", "OLD", false, {}},
                        kind{"null", "REPLACE", true, {}}, kind{"new file", "REPLACE", true, {}}}) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string(k.name).substr(std::string(k.name).find_first_not_of(' '));
    const std::string trimmed = name.substr(0, name.find_last_not_of(' ') + 1);
    cellreport::fileunit &unit = cellreport::openunit(12, k.name, k.status);
    EXPECT_EQ(std::string(unit.filepath, unit.pathlength), dir.where() + "/" + trimmed);
    EXPECT_EQ(unit.diskfile, k.diskfile);
    const int fd = unit.filedesc;
    EXPECT_TRUE(isopen(fd));
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_TRUNC), O_RDWR);
    if (!k.firstrecord.empty()) {
      EXPECT_EQ(cellreport::getrecord(unit), k.firstrecord);
    }
    cellreport::closeunit(12);
    EXPECT_FALSE(isopen(fd));
  }
  EXPECT_EQ(dir.read("new file"), "");
}

// A terminal is no disk file.
TEST(Units, ATerminalIsNoDiskFile) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
  tempdir dir;
  fs::create_symlink(::ptsname(master), dir / "tty");
  insidedirectory inside(dir.path());
  cellreport::fileunit &unit = cellreport::openunit(11, "tty", "OLD");
  EXPECT_FALSE(unit.diskfile);
  EXPECT_FALSE(unit.truncafterwrite);
  cellreport::closeunit(11);
  ::close(master);
}

namespace {

// Connects CONTCAR as 11 and vmdrc.txt as 12, in the order given.
void openboth(const tempdir &dir, bool twelvefirst) {
  enterdirectory(dir.path());
  if (twelvefirst) cellreport::openunit(12, "vmdrc.txt", "REPLACE");
  cellreport::openunit(11, "CONTCAR", "OLD");
  if (!twelvefirst) cellreport::openunit(12, "vmdrc.txt", "REPLACE");
}

// Closes a unit's descriptor behind its back, so that closing it fails.
void losedescriptor(std::int32_t unit) {
  for (int fd = 3; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string_view(target).ends_with(unit == 11 ? "/CONTCAR" : "/vmdrc.txt")) ::close(fd);
  }
}

// The lines before each trace on standard error: a diagnostic's lines start
// with "forrtl: ", a trace's rows never do.
std::vector<std::string> linesbeforetraces(const std::string &err) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = err.find(traceheader, start)) != std::string::npos;) {
    std::size_t linestart = start;
    if (start > 0) {
      const std::size_t marker = err.find("\nforrtl: ", start - 1);
      if (marker != std::string::npos && marker < at) linestart = marker + 1;
    }
    parts.push_back(err.substr(linestart, at - linestart));
    start = at + traceheader.size();
  }
  return parts;
}

}  // namespace

// The final closing walks the units in ascending number whatever order they
// were opened in, and stops at the first refused close: 28, no system text.
TEST(Units, FinalClosingInAscendingOrder) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  const runresult r = runinchild([&] {
    openboth(dir, true);
    losedescriptor(11);
    losedescriptor(12);
    cellreport::closeall();
  });
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::closefailure, severeline(errornumber::closefailure, "CLOSE error", 11, dir.where() + "/CONTCAR"));
}

// A failure whose final closing is refused too: both diagnostics, exit 28.
TEST(Units, FailureThenARefusedFinalClose) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  const runresult r = runinchild([&] {
    enterdirectory(dir.path());
    cellreport::openunit(11, "CONTCAR", "OLD");
    cellreport::fileunit &script = cellreport::openunit(12, "vmdrc.txt", "REPLACE");
    losedescriptor(11);
    script.oserror = ENOSPC;
    cellreport::fatalerror(errornumber::writefailure, script);
  });
  SKIP_UNLESS_SET_UP(r);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, errornumber::closefailure);
  const std::vector<std::string> lines = linesbeforetraces(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "forrtl: No space left on device\n" + severeline(errornumber::writefailure, "error during write", 12, dir.where() + "/vmdrc.txt"));
  EXPECT_EQ(lines[1], severeline(errornumber::closefailure, "CLOSE error", 11, dir.where() + "/CONTCAR"));
  const std::size_t second = r.err.rfind(lines[1]);
  EXPECT_TRUE(istrace(std::string_view(r.err).substr(second + lines[1].size())));
}

// An explicit close that the system refuses carries its text.
TEST(Units, RefusedExplicitClose) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  const runresult r = runinchild([&] {
    openboth(dir, false);
    losedescriptor(12);
    cellreport::closeunit(12);
  });
  SKIP_UNLESS_SET_UP(r);
  expectfailure(r, errornumber::closefailure, "forrtl: Bad file descriptor\n" + severeline(errornumber::closefailure, "CLOSE error", 12, dir.where() + "/vmdrc.txt"));
}

// A normal end leaves no descriptor open, and the closing is done only once.
TEST(Units, NormalEndClosesEverything) {
  tempdir dir;
  dir.write("CONTCAR", tricliniccontcar);
  const runresult r = runinchild([&] {
    enterdirectory(dir.path());
    const int contcar = cellreport::openunit(11, "CONTCAR", "OLD").filedesc;
    const int vmdrc = cellreport::openunit(12, "vmdrc.txt", "REPLACE").filedesc;
    cellreport::closeunit(12);
    if (isopen(vmdrc)) _exit(1);
    cellreport::closeall();
    if (isopen(contcar)) _exit(2);
    // A second closing does nothing, not even for a unit connected since.
    const int again = cellreport::openunit(11, "CONTCAR", "OLD").filedesc;
    cellreport::closeall();
    if (!isopen(again)) _exit(3);
    _exit(0);
  });
  SKIP_UNLESS_SET_UP(r);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitstatus, 0);
  EXPECT_EQ(r.err, "");
}
