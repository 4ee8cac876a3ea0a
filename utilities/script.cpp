#include "script.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "editfixed.hpp"
#include "errornumbers.hpp"
#include "systemcalls.hpp"
#include "units.hpp"

namespace cellreport {

namespace {

constexpr int fieldwidth = 8;
constexpr int decimals = 3;
// "pbc set { ", six fields and " }"; putrecord adds the line feed behind.
constexpr std::size_t line1length = 10 + 6 * fieldwidth + 2;

// A unit that its open could connect for reading only (a read-only file or
// file system) is refused before its first record: a write would fail.
void requirewritable(fileunit &unit) {
  if (unit.readonly) fatalerror(errornumber::writetoreadonly, unit);
}

char *place(char *at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

void writeliteral(fileunit &unit, std::string_view text) {
  requirewritable(unit);
  char record[64];
  place(record, text);
  putrecord(unit, record, text.size());
}

}  // namespace

void putrecord(fileunit &unit, char *record, std::size_t length) {
  record[length] = '\n';
  if (!writeall(unit.filedesc, record, length + 1)) systemrefused(errornumber::writefailure, unit);
  if (unit.truncafterwrite) {
    // Cuts whatever an older, longer file might still hold past record 1.
    // Only the first record comes here, written from offset 0 of a fresh
    // descriptor, so the current offset is its length: no need to ask.
    unit.truncafterwrite = false;
    if (::ftruncate(unit.filedesc, static_cast<off_t>(length + 1)) != 0 && errno != EINVAL)
      systemrefused(errornumber::writefailure, unit);
  }
}

void writescriptline1(fileunit &unit, const double lattlen[3], double alpha, double beta,
                      double gamma) {
  requirewritable(unit);
  char record[line1length + 1];
  char *at = place(record, "pbc set { ");
  for (const double value : {lattlen[0], lattlen[1], lattlen[2], alpha, beta, gamma}) {
    editfixed(value, fieldwidth, decimals, at);
    at += fieldwidth;
  }
  place(at, " }");
  putrecord(unit, record, line1length);
}

void writescriptline2(fileunit &unit) { writeliteral(unit, "pbc box -on"); }

void writescriptline3(fileunit &unit) { writeliteral(unit, "color Display Background white"); }

}  // namespace cellreport
