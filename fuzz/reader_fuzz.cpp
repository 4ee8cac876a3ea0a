// Arbitrary bytes as the head of a structure file, read as the main routine
// reads it: the title (30 characters), one value, nine values. The same bytes
// are read three ways: from a memory file with the reader's own buffer, with a
// buffer of a few bytes (every record moves or grows it), and through a pipe.
// All three must end the same way with the same values.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics.hpp"
#include "listread.hpp"
#include "records.hpp"
#include "units.hpp"

using namespace cellreport;

namespace {

struct outcome {
  char systemlabel[100];
  double scaling;
  double realvector[9];
  std::int32_t number;  // 0: all three reads completed
  int oserror;
};

// Reads the head from a unit connected to fd; the descriptor stays open.
void readhead(int fd, bool diskfile, std::size_t buffersize, outcome &out) {
  fileunit unit{11};
  connectdescriptor(unit, fd, diskfile, "/fuzz/CONTCAR", buffersize);
  std::memset(&out, 0, sizeof out);
  std::memset(out.systemlabel, '#', sizeof out.systemlabel);
  try {
    readtext(unit, 30, out.systemlabel, sizeof out.systemlabel);
    for (std::size_t i = 30; i < sizeof out.systemlabel; ++i)
      if (out.systemlabel[i] != ' ') std::abort();
    readlist(unit, &out.scaling, 1);
    readlist(unit, out.realvector, 9);
  } catch (const runended &end) {
    out.number = end.number;
    out.oserror = end.oserror;
  }
  disconnectdescriptor(unit);
}

int memoryfile(const std::uint8_t *data, std::size_t size) {
  static int fd = ::memfd_create("CONTCAR", 0);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

void fromfile(const std::uint8_t *data, std::size_t size, std::size_t buffersize, outcome &out) {
  readhead(memoryfile(data, size), true, buffersize, out);
}

// Only when the whole input fits into the pipe at once, so no writer is needed.
bool frompipe(const std::uint8_t *data, std::size_t size, outcome &out) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  bool fits = static_cast<std::size_t>(::fcntl(ends[1], F_GETPIPE_SZ)) >= size;
  if (fits && size > 0 && ::write(ends[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(ends[1]);
  if (fits) readhead(ends[0], false, initialbuffersize, out);
  ::close(ends[0]);
  return fits;
}

void mustagree(const outcome &a, const outcome &b, const char *how) {
  bool same = std::memcmp(a.systemlabel, b.systemlabel, sizeof a.systemlabel) == 0 &&
              std::memcmp(&a.scaling, &b.scaling, sizeof a.scaling) == 0 &&
              std::memcmp(a.realvector, b.realvector, sizeof a.realvector) == 0 && a.number == b.number &&
              a.oserror == b.oserror;
  if (!same) {
    std::fprintf(stderr, "%s: ended %d/%d, %d/%d\n", how, a.number, b.number, a.oserror, b.oserror);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static outcome own, small, piped;
  fromfile(data, size, initialbuffersize, own);
  fromfile(data, size, 1 + (size > 0 ? data[size - 1] % 8 : 0), small);
  mustagree(own, small, "small buffer");
  if (frompipe(data, size, piped)) mustagree(own, piped, "pipe");
  return 0;
}
