// Records: the lines of a unit, read ahead in blocks into the unit's buffer
// and handed out as views into it.
#include "records.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "allocationguard.hpp"
#include "errornumbers.hpp"
#include "systemcalls.hpp"
#include "units.hpp"

namespace cellreport {

namespace {

// What taking a record can meet; the failures are the run's error numbers.
enum recordoutcome : int {
  recordtaken = 0,
  endoffile = errornumber::endoffile,
  readfailed = errornumber::readfailure,
  nobuffer = errornumber::nofilebuffer,
};

constexpr char controlz = 26;

// Doubles the buffer, keeping its contents. For large blocks glibc's realloc
// remaps the pages instead of copying them.
recordoutcome growbuffer(readaheadbuffer &buffer) {
  if (buffer.size > SIZE_MAX / 2) return nobuffer;
  const std::size_t size = buffer.size > 0 ? buffer.size * 2 : initialbuffersize;
  allocationguard guard;
  void *grown = std::realloc(buffer.data, size);
  if (!grown) return nobuffer;
  buffer.data = static_cast<char *>(grown);
  buffer.size = size;
  return recordtaken;
}

// Reads into the free space behind data[0..fill). A disk file is read until
// the free space is full or a read delivers nothing; anything else gets one
// read, since a pipe or terminal hands out what it has. Sets atend when a read
// delivered nothing.
recordoutcome fillbuffer(fileunit &unit, bool &atend) {
  readaheadbuffer &buffer = unit.readahead;
  atend = false;
  while (buffer.fill < buffer.size) {
    const ssize_t got = readsome(unit.filedesc, buffer.data + buffer.fill, buffer.size - buffer.fill);
    if (got < 0) {
      unit.oserror = errno;
      return readfailed;
    }
    if (got == 0) {
      atend = true;
      break;
    }
    buffer.fill += static_cast<std::size_t>(got);
    if (!unit.diskfile) break;
  }
  return recordtaken;
}

// Finds the end of the next record, reading more when the buffer holds no
// complete line. On success the record is data[start, start + length) and
// next is the byte after its line feed.
recordoutcome findrecord(fileunit &unit, std::size_t &start, std::size_t &length) {
  readaheadbuffer &buffer = unit.readahead;
  char *from = buffer.data + buffer.next;
  if (auto *lf = static_cast<char *>(std::memchr(from, '\n', buffer.fill - buffer.next))) {
    start = buffer.next;
    length = static_cast<std::size_t>(lf - from);
    buffer.next = start + length + 1;
    return recordtaken;
  }

  // The unfinished line goes to the front; delivered records are dropped.
  std::size_t kept = buffer.fill - buffer.next;
  if (kept > 0 && buffer.next > 0) std::memmove(buffer.data, from, kept);
  buffer.fill = kept;
  buffer.next = 0;

  for (;;) {
    if (buffer.fill == buffer.size) {
      if (recordoutcome grown = growbuffer(buffer)) return grown;
    }
    std::size_t searched = buffer.fill;
    bool atend;
    if (recordoutcome filled = fillbuffer(unit, atend)) return filled;
    if (buffer.fill == searched) {  // nothing arrived: the end of the file
      if (buffer.fill == 0) return endoffile;
      // The last line of the file, without a line feed.
      start = 0;
      length = buffer.fill;
      buffer.next = buffer.fill;
      return recordtaken;
    }
    // A read that met the end asked for more than it got, so there is room
    // for the line feed that the last line lacks.
    if (atend && buffer.data[buffer.fill - 1] != '\n') buffer.data[buffer.fill++] = '\n';
    char *fresh = buffer.data + searched;
    if (auto *lf = static_cast<char *>(std::memchr(fresh, '\n', buffer.fill - searched))) {
      start = 0;
      length = static_cast<std::size_t>(lf - buffer.data);
      buffer.next = length + 1;
      return recordtaken;
    }
  }
}

recordoutcome takerecord(fileunit &unit, std::string_view &record) {
  std::size_t start, length;
  if (recordoutcome found = findrecord(unit, start, length)) return found;
  const char *text = unit.readahead.data + start;
  if (length > 0 && text[length - 1] == '\r') --length;
  if (length == 1 && text[0] == controlz) return endoffile;
  record = std::string_view(text, length);
  return recordtaken;
}

}  // namespace

// The buffer's record of its memory changes under the same guard as the
// allocation: a signal held meanwhile finds either no block or a recorded
// one, never one freed and still recorded.
bool makebuffer(readaheadbuffer &buffer, std::size_t size) {
  allocationguard guard;
  char *data = static_cast<char *>(std::malloc(size));
  if (data == nullptr) return false;
  buffer = readaheadbuffer{data, size, 0, 0};
  return true;
}

void releasebuffer(readaheadbuffer &buffer) {
  allocationguard guard;
  char *data = buffer.data;
  buffer = readaheadbuffer{};
  std::free(data);
}

std::string_view getrecord(fileunit &unit) {
  std::string_view record;
  if (recordoutcome outcome = takerecord(unit, record)) fatalerror(outcome, unit);
  return record;
}

bool getrecordinconstant(fileunit &unit, std::string_view &record) {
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
