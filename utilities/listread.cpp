// Free-format reading: values separated by blanks, commas or line ends, with
// repeat counts, null values, pairs and the slash. Numbers are checked
// character by character as they are reached and converted where they stand.
// The steps within one record (recordscan) only say what they found; the read
// state over records (listscan) takes the records and ends the run.
#include "listread.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "allocationguard.hpp"
#include "digits.hpp"
#include "errornumbers.hpp"
#include "records.hpp"
#include "recordscan.hpp"
#include "textreal.hpp"
#include "units.hpp"

namespace cellreport {

namespace {

using digits::isdigit;
using errornumber::conversionerror;
using errornumber::syntaxerror;
using recordscan::valuekind;

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool endsnumber(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }
bool issign(char c) { return c == '+' || c == '-'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isexponentletter(char c) {
  char u = upper(c);
  return u == 'D' || u == 'E' || u == 'Q';
}
bool istruthletter(char c) {
  char u = upper(c);
  return u == 'T' || u == 'F';
}
bool iswordletter(char c) {
  char u = upper(c);
  return u == 'I' || u == 'N';
}

// Bit 7 of each byte of the result is set exactly where word holds byte.
std::uint64_t bytesequal(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  std::uint64_t x = word ^ (0x0101010101010101ULL * byte);
  return ~(((x & low7) + low7) | x) & ~low7;
}

// Inf, Infinity, NaN and the like are delimited whatever they hold, since
// textreal judges them whole; only a word that begins with N takes a
// parenthesised part, blanks and all.
std::size_t wordend(std::string_view record, std::size_t at) {
  const char *p = record.data();
  const std::size_t n = record.size();
  const bool nan = upper(p[at]) == 'N';
  for (; at < n; ++at) {
    char c = p[at];
    if (endsnumber(c)) break;
    if (c == '(') {
      if (!nan) break;
      const void *close = std::memchr(p + at, ')', n - at);
      return close ? static_cast<std::size_t>(static_cast<const char *>(close) - p) + 1 : n;
    }
  }
  return at;
}

}  // namespace

namespace recordscan {

// Eight bytes at a time: runs of blanks align numbers in columns.
std::size_t skipblanks(std::string_view record, std::size_t at) {
  const char *p = record.data();
  const std::size_t n = record.size();
  while (n - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    std::uint64_t blank = bytesequal(word, ' ') | bytesequal(word, '\t') | bytesequal(word, '\r') |
                          bytesequal(word, '\n');
    std::uint64_t other = ~blank & 0x8080808080808080ULL;
    if (other) return at + static_cast<std::size_t>(std::countr_zero(other)) / 8;
    at += 8;
  }
  while (at < n && isblank(p[at])) ++at;
  return at;
}

valuekind kindofvalue(std::string_view record, std::size_t at) {
  char c = record[at];
  if (c == '(') return valuekind::pair;
  if (c == '\'' || c == '"') return valuekind::constant;
  if (istruthletter(c)) return valuekind::truth;
  if (c == '.' && at + 1 < record.size() && istruthletter(record[at + 1])) return valuekind::truth;
  if (c == ')') return valuekind::closing;
  return valuekind::number;
}

// Every character must be allowed where it stands, so a syntax error is
// found at the character itself.
numberscanned delimitnumber(std::string_view record, std::size_t at) {
  const char *p = record.data();
  const std::size_t n = record.size(), start = at;
  bool digit = false, signwaits = false, point = false, exponent = false;
  bool digitsincesign = false;
  for (; at < n; ++at) {
    char c = p[at];
    if (isdigit(c)) {
      digit = digitsincesign = true;
      signwaits = false;
    } else if (endsnumber(c) || c == '*') {
      break;
    } else if (issign(c)) {
      if (signwaits) return {at, syntaxerror, false};
      signwaits = true;
      digitsincesign = false;
    } else if (c == '.') {
      if (point) return {at, syntaxerror, false};
      point = true;
    } else if (isexponentletter(c)) {
      if (exponent || !digitsincesign) return {at, syntaxerror, false};
      exponent = true;
    } else if (iswordletter(c) && (at == start || (at == start + 1 && issign(p[start])))) {
      return {wordend(record, at), 0, false};
    } else {
      return {at, syntaxerror, false};
    }
  }
  if (!digit || signwaits) return {at, syntaxerror, false};
  return {at, 0, at < n && p[at] == '*'};
}

countscanned repeatcount(std::string_view text) {
  const char *from = text.data();
  const char *to = from + text.size();
  if (from < to && *from == '+') ++from;  // std::from_chars takes no plus sign
  std::int32_t count = 0;
  auto [end, error] = std::from_chars(from, to, count);
  if (error != std::errc() || end != to || count < 1) return {0, conversionerror};
  return {count, 0};
}

// Digits with a point and an exponent without sign, or the start of
// INFINITY or of NAN (this one with a parenthesised part): the pair's second
// number is never converted, so this form is all that is asked of it.
scanned secondofpair(std::string_view record, std::size_t at) {
  const char *p = record.data();
  const std::size_t n = record.size();
  if (at < n && issign(p[at])) ++at;
  if (at < n && (isdigit(p[at]) || p[at] == '.')) {
    std::size_t digits = 0;
    for (; at < n && isdigit(p[at]); ++at) ++digits;
    if (at < n && p[at] == '.') {
      for (++at; at < n && isdigit(p[at]); ++at) ++digits;
    }
    if (digits == 0) return {at, syntaxerror};
    if (at < n && isexponentletter(p[at])) {
      for (++at; at < n && isdigit(p[at]);) ++at;
    }
    return {at, 0};
  }
  if (at < n && iswordletter(p[at])) {
    const bool nan = upper(p[at]) == 'N';
    const std::string_view whole = nan ? "NAN" : "INFINITY";
    std::size_t agreed = 0;
    while (agreed < whole.size() && at < n && upper(p[at]) == whole[agreed]) ++at, ++agreed;
    if (nan) {
      std::size_t look = at;
      while (look < n && isblank(p[look])) ++look;
      if (look < n && p[look] == '(') {
        const void *close = std::memchr(p + look, ')', n - look);
        if (!close) return {n, syntaxerror};
        at = static_cast<std::size_t>(static_cast<const char *>(close) - p) + 1;
      }
    }
    return {at, 0};
  }
  return {at, syntaxerror};
}

// The room is filled although nothing reads it: the limit is on what the
// constant holds, doubled quotes counted once.
scanned constantpart(std::string_view record, std::size_t at, openconstant &constant) {
  const std::size_t n = record.size();
  while (at < n) {
    const char c = record[at];
    std::size_t next = at + 1;
    if (c == constant.quote) {
      if (next == n || record[next] != constant.quote) return {next, conversionerror};
      ++next;  // a doubled quote stands for one
    }
    if (constant.held == constantroom) return {at, syntaxerror};
    constant.room[constant.held++] = c;
    at = next;
  }
  return {at, 0};
}

}  // namespace recordscan

namespace {

enum class context { list, repeated, pair };

// The state of one read over as many records as it takes: the current record
// and the scan position, what the comma rule needs, the room for a character
// constant and the pending repeat. Only this takes records and ends the run.
class listscan {
 public:
  explicit listscan(fileunit &unit) : unit_(unit), record_(getrecord(unit)) {
    room_ = takeroom();
    if (!room_) fail(errornumber::novirtualmemory);
  }
  ~listscan() {
    allocationguard guard;
    std::free(std::exchange(room_, nullptr));
  }
  listscan(const listscan &) = delete;
  listscan &operator=(const listscan &) = delete;

  // Deals with one item; false when a slash has ended the read.
  bool nextitem(double &item) {
    if (pendingcount_ > 0) {
      --pendingcount_;
      servepending(item);
      return true;
    }
    return readvalue(item);
  }

 private:
  enum class seen { nothing, value, comma };
  enum class pending { null, text, value };

  static char *takeroom() {
    allocationguard guard;
    return static_cast<char *>(std::malloc(recordscan::constantroom));
  }

  [[noreturn]] void fail(std::int32_t number) { fatalerror(number, unit_); }

  // Where a scanning step stopped; an error it met ends the run here.
  std::size_t passed(recordscan::scanned step) {
    if (step.error != 0) fail(step.error);
    return step.end;
  }

  char current() const { return record_[at_]; }
  bool atend() const { return at_ >= record_.size(); }

  // Blanks and record ends, up to the next character; the end of the file
  // ends the run inside getrecord.
  void skipblanks() {
    for (;;) {
      at_ = recordscan::skipblanks(record_, at_);
      if (!atend()) return;
      record_ = getrecord(unit_);
      at_ = 0;
    }
  }

  // The parts of a pair may stand on later records, so the blanks before its
  // comma and its closing parenthesis are skipped over record ends.
  void expect(char c) {
    skipblanks();
    if (current() != c) fail(syntaxerror);
    ++at_;
  }

  bool readvalue(double &item) {
    for (;;) {
      skipblanks();
      char c = current();
      if (c == '/') return false;
      if (c != ',') break;
      ++at_;
      bool separator = last_ == seen::value;
      last_ = seen::comma;
      if (!separator) return true;  // a null value: the item keeps its contents
    }
    bool goon = takevalue(item, context::list);
    last_ = seen::value;
    return goon;
  }

  // A value that starts at the scan position; false when it is a repeat whose
  // value is a slash, which ends the read.
  bool takevalue(double &item, context where) {
    // characterconstant and fail never return: no case runs into the next.
    switch (recordscan::kindofvalue(record_, at_)) {
      case valuekind::pair:
        if (where == context::pair) fail(syntaxerror);
        takepair(item);
        return true;
      case valuekind::constant:
        characterconstant();
      case valuekind::truth:
        fail(conversionerror);
      case valuekind::closing:
        fail(syntaxerror);
      case valuekind::number:
        break;
    }
    const recordscan::numberscanned number = recordscan::delimitnumber(record_, at_);
    if (number.error != 0) fail(number.error);
    const std::string_view text(record_.data() + at_, number.end - at_);
    at_ = number.end + number.repeat;  // a count's asterisk is passed with it
    if (!number.repeat) {
      convert(text, item);
      return true;
    }
    if (where != context::list) fail(syntaxerror);
    return takerepeat(text, item);
  }

  void convert(std::string_view text, double &item) {
    double value;
    if (!textreal(text.data(), text.size(), value)) fail(conversionerror);
    item = value;
  }

  // r*c or r*, the scan just past the asterisk.
  bool takerepeat(std::string_view counttext, double &item) {
    const recordscan::countscanned r = recordscan::repeatcount(counttext);
    if (r.error != 0) fail(r.error);
    if (atend() || current() == ' ' || current() == '\t' || current() == ',') {
      if (!atend()) ++at_;  // passed with the null values
      pendingkind_ = pending::null;
    } else if (current() == '/') {
      return false;
    } else {
      const std::size_t before = at_;
      const bool pair = recordscan::kindofvalue(record_, at_) == valuekind::pair;
      takevalue(item, context::repeated);
      if (pair) {
        // The pair may have gone on into later records: keep its value.
        pendingkind_ = pending::value;
        pendingvalue_ = item;
      } else {
        pendingkind_ = pending::text;
        pendingtext_ = std::string_view(record_.data() + before, at_ - before);
      }
    }
    pendingcount_ = static_cast<std::uint32_t>(r.count) - 1;
    return true;
  }

  void servepending(double &item) {
    switch (pendingkind_) {
      case pending::null:
        break;
      case pending::text:
        convert(pendingtext_, item);
        break;
      case pending::value:
        item = pendingvalue_;
        break;
    }
  }

  // (a, b): the item takes a; b is checked for its form only.
  void takepair(double &item) {
    ++at_;
    skipblanks();
    takevalue(item, context::pair);
    expect(',');
    skipblanks();
    at_ = passed(recordscan::secondofpair(record_, at_));
    expect(')');
  }

  // Collected over record ends up to its closing quote; it can never become a
  // double, so the read fails either way.
  [[noreturn]] void characterconstant() {
    recordscan::openconstant constant{record_[at_], room_, 0};
    ++at_;
    for (;;) {
      at_ = passed(recordscan::constantpart(record_, at_, constant));
      if (!getrecordinconstant(unit_, record_)) fail(syntaxerror);
      at_ = 0;
    }
  }

  fileunit &unit_;
  std::string_view record_;
  std::size_t at_ = 0;
  seen last_ = seen::nothing;
  char *room_ = nullptr;
  std::uint32_t pendingcount_ = 0;
  pending pendingkind_ = pending::null;
  std::string_view pendingtext_;
  double pendingvalue_ = 0.0;
};

}  // namespace

// Flattened: the scanning steps have external linkage so that they can be
// tested by themselves, and the compiler would call them, not inline them,
// for every value of the run's one hot loop.
[[gnu::flatten]] void readlist(fileunit &unit, double *items, std::size_t count) {
  listscan read(unit);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read.nextitem(items[i])) return;
  }
}

}  // namespace cellreport
