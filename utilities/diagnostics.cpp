// Fatal diagnostics: the message table and the diagnostic writer. The writer
// also runs inside the fatal-signal handler, so it uses only
// async-signal-safe calls: mmap for its buffer, write, and no stdio.
#include "diagnostics.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "errornumbers.hpp"
#include "stacktrace.hpp"
#include "systemcalls.hpp"

namespace cellreport {

namespace {

constexpr messagelevel error = messagelevel::error;
constexpr messagelevel severe = messagelevel::severe;

// findmessage scans this table from the top, so the order of rows matters only if two numbers
// share their low 16 bits. A "%d" receives the unit number and a "%s" the caller's text; a row
// without them ignores both. The formats are expanded by putformat, which knows no widths, flags
// or "%%".
constexpr messageentry messagetable[] = {
    {errornumber::permissiondenied, severe, "permission to access file denied, unit %d, file %s"},
    {errornumber::endoffile, severe, "end-of-file during read, unit %d, file %s"},
    {errornumber::closefailure, severe, "CLOSE error, unit %d, file %s"},
    {errornumber::filenotfound, severe, "file not found, unit %d, file %s"},
    {errornumber::openfailure, severe, "open failure, unit %d, file %s"},
    {errornumber::writefailure, severe, "error during write, unit %d, file %s"},
    {errornumber::readfailure, severe, "error during read, unit %d, file %s"},
    {errornumber::novirtualmemory, severe, "insufficient virtual memory"},
    {errornumber::nosuchdevice, severe, "no such device, unit %d, file %s"},
    {errornumber::filenamespecification, severe, "file name specification error, unit %d, file %s"},
    {errornumber::writetoreadonly, severe, "write to READONLY file, unit %d, file %s"},
    {errornumber::syntaxerror, severe, "list-directed I/O syntax error, unit %d, file %s"},
    {errornumber::conversionerror, severe, "input conversion error, unit %d, file %s"},
    {errornumber::floatinvalid, error, "floating invalid"},
    {errornumber::interrupted, error, "process interrupted (SIGINT)"},
    {errornumber::integeroverflow, severe, "integer overflow"},
    {errornumber::integerdividebyzero, severe, "integer divide by zero"},
    {errornumber::floatoverflow, error, "floating overflow"},
    {errornumber::floatdividebyzero, error, "floating divide by zero"},
    {errornumber::floatunderflow, error, "floating underflow"},
    {errornumber::floatingpoint, error, "floating point exception"},
    {errornumber::aborttrap, error, "Abort trap signal"},
    {errornumber::killed, error, "process killed (SIGTERM)"},
    {errornumber::quit, error, "process quit (SIGQUIT)"},
    {errornumber::nofilebuffer, severe, "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {errornumber::cannotstat, severe, "cannot stat file, unit %d, file %s"},
    {errornumber::boundstrap, severe, "array index out of bounds (SIGTRAP)"},
    {errornumber::floatinexact, error, "floating inexact"},
    {errornumber::arraybounds, severe, "array index out of bounds"},
    {errornumber::illegalinstruction, severe, "Program Exception - illegal instruction"},
    {errornumber::segmentationfault, severe, "SIGSEGV, %s"},
    {errornumber::toomanyopenfiles, severe, "too many open files"},
};

// The header that begins the diagnostic line; both levels are followed by
// the trace.
constexpr const char *levelheader(messagelevel level) {
  // The "%i" is filled by putformat with the low 16 bits of the number, the same value that
  // exitstatus returns.
  return level == severe ? "forrtl: severe (%i): " : "forrtl: error (%i): ";
}

// Appends to a fixed buffer, cutting what does not fit.
class textbuilder {
 public:
  // The buffer belongs to the caller and must outlive the builder. No terminating null is written,
  // so the text is good only together with length().
  textbuilder(char *buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  std::size_t length() const { return used_; }

  void put(std::string_view text) {
    // used_ never exceeds capacity_, since each append is clipped to the room left; that keeps
    // this unsigned subtraction from wrapping.
    const std::size_t room = capacity_ - used_;
    const std::size_t n = text.size() < room ? text.size() : room;
    // An empty string_view may carry a null data pointer, which memcpy must not be given even for
    // zero bytes. A full buffer ends here too.
    if (n == 0) return;
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
  }

  void putdecimal(long value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code is not consulted.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  void puthex(unsigned long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    // to_chars writes hexadecimal letters in lower case; this turns them into capitals, so 174
    // comes out as AE.
    for (char *c = digits; c != end; ++c)
      if (*c >= 'a') *c = static_cast<char>(*c - 'a' + 'A');
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  // "%i" and "%d" take number, "%s" takes text; anything else is copied.
  void putformat(std::string_view format, long number, std::string_view text) {
    // One pass over the format alone: inserted text is not scanned again, so a file name
    // containing "%d" is printed as it stands. A "%" at the very end, or before any other letter,
    // is copied like an ordinary character.
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] == '%' && i + 1 < format.size()) {
        const char kind = format[i + 1];
        if (kind == 'i' || kind == 'd') {
          putdecimal(number);
          ++i;
          continue;
        }
        if (kind == 's') {
          put(text);
          ++i;
          continue;
        }
      }
      put(format.substr(i, 1));
    }
  }

 private:
  char *buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

void writestderr(const char *text, std::size_t length) {
  // Standard error refused: nothing to tell it with.
  (void)writeall(STDERR_FILENO, text, length);
}

// Going through the unsigned type gives negative numbers a defined bit pattern to mask: -1 becomes
// 65535, and 65566 becomes 30. The result is never negative, which lets writeshortline pass it on
// as unsigned.
long low16(std::int32_t number) { return static_cast<long>(static_cast<std::uint32_t>(number) & 0xFFFFu); }

// In place of a diagnostic whose buffer could not be had.
void writeshortline(std::int32_t number) {
  // This line lives on the stack because the mapping has just failed. Its longest form is 61
  // characters, with five decimal and four hexadecimal digits, so nothing is cut.
  char line[96];
  textbuilder text(line, sizeof line);
  text.put("forrtl: no memory for the diagnostic of error ");
  text.putdecimal(low16(number));
  text.put(" (0x");
  text.puthex(static_cast<unsigned long>(low16(number)));
  text.put(")\n");
  writestderr(line, text.length());
}

}  // namespace

void writeoserror(int oserror) {
  char line[256];
  textbuilder text(line, sizeof line);
  text.put("forrtl: ");
  // Returns a null pointer for a number the C library does not know, hence the fallback that
  // prints the number itself.
  if (const char *description = ::strerrordesc_np(oserror)) {
    text.put(description);
  } else {
    text.put("Unknown error ");
    text.putdecimal(oserror);
  }
  text.put("\n");
  writestderr(line, text.length());
}

const messageentry *findmessage(std::int32_t number) {
  // Both sides are reduced to 16 bits, so a number with extra high bits still finds its row. The
  // pointer returned refers to the static table and stays valid for the whole run.
  for (const messageentry &entry : messagetable)
    if (low16(entry.number) == low16(number)) return &entry;
  return nullptr;
}

messagelevel levelof(std::int32_t number) {
  const messageentry *entry = findmessage(number);
  return entry ? entry->level : severe;
}

int exitstatus(std::int32_t number) { return static_cast<int>(low16(number)); }

std::size_t composediagnostic(char *buffer, std::size_t capacity, std::int32_t number,
                              std::int32_t unitno, std::string_view text) {
  // With no room at all, capacity - 1 below would wrap to a huge value and the builder would write
  // past the buffer.
  if (capacity == 0) return 0;
  const messageentry *entry = findmessage(number);
  textbuilder line(buffer, capacity - 1);  // the line feed always fits
  // The header is written even when no row was found: levelof then answers severe, and the line
  // ends right after the number and colon.
  line.putformat(levelheader(levelof(number)), low16(number), {});
  if (entry) line.putformat(entry->text, unitno, text);
  // The builder stops at capacity - 1 characters, so this index is inside the buffer even when the
  // text was cut, and the returned length is at most capacity.
  buffer[line.length()] = '\n';
  return line.length() + 1;
}

// Kept out of line: the trace starts at the caller of this routine, found by
// its return address.
[[gnu::noinline]] void writediagnostic(std::int32_t number, std::int32_t unitno, std::string_view text) {
  // Taken from the kernel rather than the heap, as a signal may have interrupted the allocator; it
  // also spares the interrupted stack 16 KiB.
  void *memory = ::mmap(nullptr, diagnosticcapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    writeshortline(number);
    return;
  }
  char *buffer = static_cast<char *>(memory);
  std::size_t used = composediagnostic(buffer, diagnosticcapacity, number, unitno, text);
  // The trace goes in behind the diagnostic line, and used becomes the length of both. The return
  // address must be taken here, in this frame: inside a helper it would point back into this
  // routine instead of at its caller.
  used = stacktrace(buffer, used, diagnosticcapacity, __builtin_return_address(0));
  writestderr(buffer, used);
  ::munmap(memory, diagnosticcapacity);
}

}  // namespace cellreport
