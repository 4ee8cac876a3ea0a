// Placeholder until the record reader lands.
#include "records.hpp"

#include <cstring>
#include <unistd.h>

#include "diagnostics.hpp"

namespace cellreport {

bool getrecordopen(fileunit &unit, std::string_view &record) {
  if (unit.bufferfill == 0 && unit.nextrecord == 0) {
    ssize_t n = ::read(unit.filedesc, unit.buffer, unit.buffersize - 1);
    if (n <= 0) return false;
    unit.bufferfill = static_cast<std::size_t>(n);
    if (unit.buffer[n - 1] != '\n') unit.buffer[unit.bufferfill++] = '\n';
  }
  if (unit.nextrecord >= unit.bufferfill) return false;
  const char *start = unit.buffer + unit.nextrecord;
  const char *end = static_cast<const char *>(std::memchr(start, '\n', unit.bufferfill - unit.nextrecord));
  std::size_t len = static_cast<std::size_t>(end - start);
  unit.nextrecord += len + 1;
  if (len > 0 && start[len - 1] == '\r') --len;
  record = std::string_view(start, len);
  return true;
}

std::string_view getrecord(fileunit &unit) {
  std::string_view record;
  if (!getrecordopen(unit, record)) fatalerror(24, unit);
  return record;
}

void readtext(fileunit &unit, std::size_t width, char *text, std::size_t length) {
  std::string_view record = getrecord(unit);
  std::memset(text, ' ', length);
  std::memcpy(text, record.data(), record.size() < width ? record.size() : width);
}

}  // namespace cellreport
