// Free-format reading: values separated by blanks, commas or line ends, with
// repeat counts, null values, pairs and the slash. Numbers are checked
// character by character as they are reached and converted where they stand.
#include "listread.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "allocationguard.hpp"
#include "diagnostics.hpp"
#include "digits.hpp"
#include "errornumbers.hpp"
#include "records.hpp"
#include "textreal.hpp"

namespace cellreport {

namespace {

using digits::isdigit;

// A character constant can never be stored into a double, but it is collected
// up to this length before the read fails.
constexpr std::size_t constantroom = 2049;

using errornumber::conversionerror;
using errornumber::syntaxerror;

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

// The text of one number, still in the current record.
struct numbertext {
  const char *text;
  std::size_t length;
  bool repeat;  // ended by an asterisk: a repeat count
};

enum class valuekind { number, pair, constant, truth, closing };
enum class context { list, repeated, pair };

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
    return static_cast<char *>(std::malloc(constantroom));
  }

  [[noreturn]] void fail(std::int32_t number) { fatalerror(number, unit_); }

  char current() const { return record_[at_]; }
  bool atend() const { return at_ >= record_.size(); }

  // Blanks within the current record, eight bytes at a time.
  void skipblanksinrecord() {
    const char *p = record_.data();
    std::size_t n = record_.size();
    while (n - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at_, 8);
      std::uint64_t blank = bytesequal(word, ' ') | bytesequal(word, '\t') | bytesequal(word, '\r') |
                            bytesequal(word, '\n');
      std::uint64_t other = ~blank & 0x8080808080808080ULL;
      if (other) {
        at_ += static_cast<std::size_t>(std::countr_zero(other)) / 8;
        return;
      }
      at_ += 8;
    }
    while (at_ < n && isblank(p[at_])) ++at_;
  }

  // Blanks and record ends, up to the next character; the end of the file
  // ends the run inside getrecord.
  void skipblanks() {
    for (;;) {
      skipblanksinrecord();
      if (!atend()) return;
      record_ = getrecord(unit_);
      at_ = 0;
    }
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

  // The first character decides what a value is.
  valuekind kindofvalue() const {
    char c = current();
    if (c == '(') return valuekind::pair;
    if (c == '\'' || c == '"') return valuekind::constant;
    if (istruthletter(c)) return valuekind::truth;
    if (c == '.' && at_ + 1 < record_.size() && istruthletter(record_[at_ + 1])) return valuekind::truth;
    if (c == ')') return valuekind::closing;
    return valuekind::number;
  }

  // A value that starts at the scan position; false when it is a repeat whose
  // value is a slash, which ends the read.
  bool takevalue(double &item, context where) {
    // characterconstant and fail never return: no case runs into the next.
    switch (kindofvalue()) {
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
    numbertext number = delimitnumber();
    if (!number.repeat) {
      convert(number, item);
      return true;
    }
    if (where != context::list) fail(syntaxerror);
    return takerepeat(number, item);
  }

  // Up to the first blank, tab, comma, slash, closing parenthesis or asterisk,
  // or the end of the record; every character must be allowed where it stands.
  numbertext delimitnumber() {
    const char *p = record_.data();
    std::size_t n = record_.size();
    std::size_t start = at_;
    bool digit = false, signwaits = false, point = false, exponent = false;
    bool digitsincesign = false;
    for (; at_ < n; ++at_) {
      char c = p[at_];
      if (isdigit(c)) {
        digit = digitsincesign = true;
        signwaits = false;
      } else if (endsnumber(c) || c == '*') {
        break;
      } else if (issign(c)) {
        if (signwaits) fail(syntaxerror);
        signwaits = true;
        digitsincesign = false;
      } else if (c == '.') {
        if (point) fail(syntaxerror);
        point = true;
      } else if (isexponentletter(c)) {
        if (exponent || !digitsincesign) fail(syntaxerror);
        exponent = true;
      } else if (iswordletter(c) && (at_ == start || (at_ == start + 1 && issign(p[start])))) {
        return word(start);
      } else {
        fail(syntaxerror);
      }
    }
    if (!digit || signwaits) fail(syntaxerror);
    numbertext number{p + start, at_ - start, false};
    if (at_ < n && p[at_] == '*') {
      number.repeat = true;
      ++at_;
    }
    return number;
  }

  // Inf, Infinity, NaN and the like, whatever they hold; textreal judges them.
  numbertext word(std::size_t start) {
    const char *p = record_.data();
    std::size_t n = record_.size();
    bool nan = upper(p[at_]) == 'N';
    for (; at_ < n; ++at_) {
      char c = p[at_];
      if (c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')') break;
      if (c == '(') {
        if (!nan) break;
        const void *close = std::memchr(p + at_, ')', n - at_);
        at_ = close ? static_cast<std::size_t>(static_cast<const char *>(close) - p) + 1 : n;
        break;
      }
    }
    return {p + start, at_ - start, false};
  }

  void convert(const numbertext &number, double &item) {
    double value;
    if (!textreal(number.text, number.length, value)) fail(conversionerror);
    item = value;
  }

  // r*c or r*: the count must be a 32-bit integer of at least 1.
  std::int32_t repeatcount(const numbertext &number) {
    const char *from = number.text;
    const char *to = number.text + number.length;
    if (*from == '+') ++from;
    std::int32_t count = 0;
    auto [end, error] = std::from_chars(from, to, count);
    if (error != std::errc() || end != to || count < 1) fail(conversionerror);
    return count;
  }

  bool takerepeat(const numbertext &number, double &item) {
    std::int32_t count = repeatcount(number);
    if (atend() || current() == ' ' || current() == '\t' || current() == ',') {
      if (!atend()) ++at_;  // passed with the null values
      pendingkind_ = pending::null;
    } else if (current() == '/') {
      return false;
    } else {
      const char *before = record_.data() + at_;
      bool pair = kindofvalue() == valuekind::pair;
      takevalue(item, context::repeated);
      if (pair) {
        // The pair may have gone on into later records: keep its value.
        pendingkind_ = pending::value;
        pendingvalue_ = item;
      } else {
        pendingkind_ = pending::text;
        pendingtext_ = {before, static_cast<std::size_t>(record_.data() + at_ - before), false};
      }
    }
    pendingcount_ = static_cast<std::uint32_t>(count) - 1;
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
    skipblanks();
    if (current() != ',') fail(syntaxerror);
    ++at_;
    skipblanks();
    secondofpair();
    skipblanks();
    if (current() != ')') fail(syntaxerror);
    ++at_;
  }

  // Digits with a point and an exponent without sign, or the start of
  // INFINITY or of NAN (this one with a parenthesised part).
  void secondofpair() {
    const char *p = record_.data();
    std::size_t n = record_.size();
    if (issign(p[at_])) ++at_;
    if (at_ < n && (isdigit(p[at_]) || p[at_] == '.')) {
      std::size_t digits = 0;
      for (; at_ < n && isdigit(p[at_]); ++at_) ++digits;
      if (at_ < n && p[at_] == '.') {
        for (++at_; at_ < n && isdigit(p[at_]); ++at_) ++digits;
      }
      if (digits == 0) fail(syntaxerror);
      if (at_ < n && isexponentletter(p[at_])) {
        for (++at_; at_ < n && isdigit(p[at_]);) ++at_;
      }
      return;
    }
    if (at_ < n && iswordletter(p[at_])) {
      std::string_view whole = upper(p[at_]) == 'I' ? "INFINITY" : "NAN";
      std::size_t agreed = 0;
      while (agreed < whole.size() && at_ < n && upper(p[at_]) == whole[agreed]) ++at_, ++agreed;
      if (whole == "NAN") {
        std::size_t look = at_;
        while (look < n && isblank(p[look])) ++look;
        if (look < n && p[look] == '(') {
          const void *close = std::memchr(p + look, ')', n - look);
          if (!close) fail(syntaxerror);
          at_ = static_cast<std::size_t>(static_cast<const char *>(close) - p) + 1;
        }
      }
      return;
    }
    fail(syntaxerror);
  }

  // Collected over record ends up to its closing quote; it can never become a
  // double, so the read fails either way.
  [[noreturn]] void characterconstant() {
    char quote = record_[at_++];
    std::size_t held = 0;
    for (;;) {
      if (atend()) {
        if (!getrecordinconstant(unit_, record_)) fail(syntaxerror);
        at_ = 0;
        continue;
      }
      char c = record_[at_++];
      if (c == quote) {
        if (atend() || current() != quote) fail(conversionerror);
        ++at_;  // a doubled quote stands for one
      }
      if (held == constantroom) fail(syntaxerror);
      room_[held++] = c;
    }
  }

  fileunit &unit_;
  std::string_view record_;
  std::size_t at_ = 0;
  seen last_ = seen::nothing;
  char *room_ = nullptr;
  std::uint32_t pendingcount_ = 0;
  pending pendingkind_ = pending::null;
  numbertext pendingtext_{};
  double pendingvalue_ = 0.0;
};

}  // namespace

void readlist(fileunit &unit, double *items, std::size_t count) {
  listscan scan(unit);
  for (std::size_t i = 0; i < count; ++i) {
    if (!scan.nextitem(items[i])) return;
  }
}

}  // namespace cellreport
