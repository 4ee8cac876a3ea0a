// Records: the lines of a unit, read ahead in blocks into the unit's buffer
// and handed out as views into it.
#include "records.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "diagnostics.hpp"
#include "signals.hpp"

namespace cellreport {

namespace {

// What taking a record can meet; the failures are the run's error numbers.
enum recordoutcome : int {
  recordtaken = 0,
  endoffile = 24,
  readfailed = 39,
  nobuffer = 98,
};

constexpr char controlz = 26;

// A unit made by hand may come without a buffer.
recordoutcome ensurebuffer(fileunit &unit) {
  if (unit.buffer) return recordtaken;
  allocationguard guard;
  unit.buffer = static_cast<char *>(std::malloc(initialbuffersize));
  if (!unit.buffer) return nobuffer;
  unit.buffersize = initialbuffersize;
  unit.bufferfill = 0;
  unit.nextrecord = 0;
  return recordtaken;
}

// Doubles the buffer, keeping its contents. For large blocks glibc's realloc
// remaps the pages instead of copying them.
recordoutcome growbuffer(fileunit &unit) {
  if (unit.buffersize > SIZE_MAX / 2) return nobuffer;
  std::size_t size = unit.buffersize > 0 ? unit.buffersize * 2 : initialbuffersize;
  allocationguard guard;
  void *grown = std::realloc(unit.buffer, size);
  if (!grown) return nobuffer;
  unit.buffer = static_cast<char *>(grown);
  unit.buffersize = size;
  return recordtaken;
}

// Reads into the free space behind buffer[0..bufferfill). A disk file is read
// until the free space is full or a read delivers nothing; anything else gets
// one read, since a pipe or terminal hands out what it has. Sets atend when a
// read delivered nothing.
recordoutcome fillbuffer(fileunit &unit, bool &atend) {
  atend = false;
  while (unit.bufferfill < unit.buffersize) {
    ssize_t got = ::read(unit.filedesc, unit.buffer + unit.bufferfill, unit.buffersize - unit.bufferfill);
    if (got < 0) {
      if (errno == EINTR) continue;
      unit.oserror = errno;
      return readfailed;
    }
    if (got == 0) {
      atend = true;
      break;
    }
    unit.bufferfill += static_cast<std::size_t>(got);
    if (!unit.diskfile) break;
  }
  return recordtaken;
}

// Finds the end of the next record, reading more when the buffer holds no
// complete line. On success the record is buffer[start, start + length) and
// nextrecord is the byte after its line feed.
recordoutcome findrecord(fileunit &unit, std::size_t &start, std::size_t &length) {
  char *from = unit.buffer + unit.nextrecord;
  if (auto *lf = static_cast<char *>(std::memchr(from, '\n', unit.bufferfill - unit.nextrecord))) {
    start = unit.nextrecord;
    length = static_cast<std::size_t>(lf - from);
    unit.nextrecord = start + length + 1;
    return recordtaken;
  }

  // The unfinished line goes to the front; delivered records are dropped.
  std::size_t kept = unit.bufferfill - unit.nextrecord;
  if (kept > 0 && unit.nextrecord > 0) std::memmove(unit.buffer, from, kept);
  unit.bufferfill = kept;
  unit.nextrecord = 0;

  for (;;) {
    if (unit.bufferfill == unit.buffersize) {
      if (recordoutcome grown = growbuffer(unit)) return grown;
    }
    std::size_t searched = unit.bufferfill;
    bool atend;
    if (recordoutcome filled = fillbuffer(unit, atend)) return filled;
    if (unit.bufferfill == searched) {  // nothing arrived: the end of the file
      if (unit.bufferfill == 0) return endoffile;
      // The last line of the file, without a line feed.
      start = 0;
      length = unit.bufferfill;
      unit.nextrecord = unit.bufferfill;
      return recordtaken;
    }
    // A read that met the end asked for more than it got, so there is room
    // for the line feed that the last line lacks.
    if (atend && unit.buffer[unit.bufferfill - 1] != '\n') unit.buffer[unit.bufferfill++] = '\n';
    char *fresh = unit.buffer + searched;
    if (auto *lf = static_cast<char *>(std::memchr(fresh, '\n', unit.bufferfill - searched))) {
      start = 0;
      length = static_cast<std::size_t>(lf - unit.buffer);
      unit.nextrecord = length + 1;
      return recordtaken;
    }
  }
}

recordoutcome takerecord(fileunit &unit, std::string_view &record) {
  if (recordoutcome made = ensurebuffer(unit)) return made;
  std::size_t start, length;
  if (recordoutcome found = findrecord(unit, start, length)) return found;
  const char *text = unit.buffer + start;
  if (length > 0 && text[length - 1] == '\r') --length;
  if (length == 1 && text[0] == controlz) return endoffile;
  unit.recordstart = start;
  unit.recordlength = length;
  record = std::string_view(text, length);
  return recordtaken;
}

}  // namespace

std::string_view getrecord(fileunit &unit) {
  std::string_view record;
  if (recordoutcome outcome = takerecord(unit, record)) fatalerror(outcome, unit);
  return record;
}

bool getrecordopen(fileunit &unit, std::string_view &record) {
  return takerecord(unit, record) == recordtaken;
}

void readtext(fileunit &unit, std::size_t width, char *text, std::size_t length) {
  std::string_view record = getrecord(unit);
  std::size_t taken = record.size() < width ? record.size() : width;
  if (taken > length) taken = length;
  std::memcpy(text, record.data(), taken);
  std::memset(text + taken, ' ', length - taken);
}

}  // namespace cellreport
