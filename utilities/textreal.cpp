// Conversion of the text of one free-format number to a double.
//
// The text is checked whole first: sign, then a word (infinity, not-a-number)
// or a significand and an exponent. Of the significand the first 38
// significant digits count exactly (the integer M) and later ones only as a
// mark of whether any is nonzero; the value is M * 10^E10, plus that mark,
// rounded to nearest with ties to even. It is formed in the first of these
// ways that applies:
//  - one floating-point multiplication or division by an exact power of ten,
//    when M and the power are exact doubles, so that the one rounding of that
//    operation is the rounding asked for (or two, the first exact);
//  - for more than 19 digits, the first 19 times a 128-bit power of ten, when
//    every value with those 19 digits rounds to the same double;
//  - M times a 128-bit power of ten, rounded in integers; this settles every
//    value not within three units of the 128th bit of a point halfway
//    between two doubles;
//  - for that rare remainder std::from_chars on a normalised copy of the text,
//    which rounds exactly.
// No floating-point operation touches a subnormal, so the processor's
// flush-to-zero and denormals-are-zero modes change no result. No heap.
#include "textreal.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "binary64.hpp"
#include "digits.hpp"
#include "powersoften.hpp"

namespace cellreport {

namespace {

using binary64::infinitybits;
using binary64::significandbits;
using digits::isdigit;
using digits::tenpowers;
using digits::u128;

// The significant digits that count exactly; later ones count only as zero or
// not. 38 digits are as many as 127 bits always hold (10^38 < 2^127 < 10^39):
// M is one 128-bit integer with its top bit clear, as the product with a
// 128-bit power of ten below assumes; texts that agree in their first 38
// significant digits, and both go on with a nonzero digit, read alike.
constexpr int keptdigits = 38;
constexpr int headdigits = 19;      // half of them: they fit one 64-bit word
static_assert(keptdigits == 2 * headdigits && headdigits <= digits::lastwordpower);
constexpr int exponentdigits = 6;   // beyond this an exponent is out of range
// With 10^(L-1) <= value < 10^L, a value past largestl is at least 10^309 and
// overflows, one below smallestl is under 10^-324, less than half the smallest
// subnormal, and is zero: only L between them needs rounding.
constexpr std::int64_t largestl = 309;
constexpr std::int64_t smallestl = -323;

// 10^lastdoublepower is the largest power of ten that a double holds exactly
// (5^22 < 2^53 < 5^23), and every integer below 10^exactdigits is one too
// (10^15 < 2^53): so a product of two such is rounded once, by the processor.
constexpr int lastdoublepower = 22;
constexpr int exactdigits = 15;
constexpr double exactpowers[lastdoublepower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// ---- digits ---------------------------------------------------------------
// Runs of digits are read eight bytes at a time. No load leaves the text
// [start, end): the last bytes of a run shorter than eight are taken from the
// eight bytes that end where the run or the text ends, when the text is long
// enough, else one by one.

constexpr std::uint64_t zeros8 = 0x3030303030303030;  // "00000000"

std::uint64_t load8(const char *p) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  return chunk;
}

// Bit 7 set in each byte that is not '0'..'9' (b + 0x46 reaches 0x80 from
// ':' on, b - 0x30 wraps below '0'). Carries and borrows only run upwards,
// so the lowest byte set is exact: the first byte that is no digit.
std::uint64_t nondigits(std::uint64_t chunk) {
  return ((chunk + 0x4646464646464646) | (chunk - zeros8)) & 0x8080808080808080;
}

// The bytes p..end-1 (fewer than eight) in the low bytes, zeros above.
std::uint64_t loadtail(const char *p, const char *end) {
  return load8(end - 8) >> (8 * (8 - (end - p)));
}

const char *skipdigits(const char *p, const char *end, const char *start) {
  for (; end - p >= 8; p += 8)
    if (std::uint64_t mask = nondigits(load8(p))) return p + std::countr_zero(mask) / 8;
  if (p < end && end - start >= 8) return p + std::countr_zero(nondigits(loadtail(p, end))) / 8;
  while (p < end && isdigit(*p)) ++p;
  return p;
}

// The first byte at or after p, before end, that is not '0'.
const char *skipzeros(const char *p, const char *end, const char *start) {
  for (; end - p >= 8; p += 8)
    if (std::uint64_t other = load8(p) ^ zeros8) return p + std::countr_zero(other) / 8;
  if (p < end && end - start >= 8) return p + std::countr_zero(loadtail(p, end) ^ zeros8) / 8;
  while (p < end && *p == '0') ++p;
  return p;
}

// The value of eight digits, the first in the lowest byte: pairs, then
// quadruples, then the whole, each step one multiplication that adds every
// lane, times its weight, to the lane above (10 * 2^8 + 1, 100 * 2^16 + 1,
// 10000 * 2^32 + 1); no lane overflows.
std::uint64_t eightvalue(std::uint64_t chunk) {
  chunk = ((chunk & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
  chunk = ((chunk & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  return ((chunk & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

// value * 10^n + the n digits at p (n <= 19).
std::uint64_t appenddigits(std::uint64_t value, const char *p, int n, const char *start) {
  for (; n >= 8; n -= 8, p += 8) value = value * 100000000 + eightvalue(load8(p));
  if (n == 0) return value;
  if (p + n - start >= 8) {  // the eight bytes ending with the digits, '0' for the others
    std::uint64_t others = (std::uint64_t{1} << (8 * (8 - n))) - 1;
    std::uint64_t chunk = (load8(p + n - 8) & ~others) | (zeros8 & others);
    return value * tenpowers[static_cast<std::size_t>(n)] + eightvalue(chunk);
  }
  for (; n > 0; --n, ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  return value;
}

// Passes the run of digits from p on and appends them to value while the
// digits of all runs so far are at most 19 (`room` counts down); beyond that
// value is not used, and the rest of the run is only passed over. Returns the
// run's end. The last digits of a run go one by one: the numbers of one file
// share their layout, so that loop's end is well predicted, and its chain is
// the shortest.
[[gnu::always_inline]] inline const char *readdigits(const char *p, const char *end,
                                                    const char *start, std::uint64_t &value,
                                                    int &room) {
  for (; end - p >= 8; p += 8) {
    std::uint64_t chunk = load8(p);
    if (nondigits(chunk)) break;
    if (room < 8) return skipdigits(p, end, start);
    room -= 8;
    value = value * 100000000 + eightvalue(chunk);
  }
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return p;
}

// The significant digits of a text, read forward: from the first nonzero
// digit to the end of its run, then on through the fraction when that digit
// stood before the point.
struct digitruns {
  const char *p, *end;         // the current run
  const char *next, *nextend;  // the fraction still to come, or nothing
  const char *start;           // the whole text, for loads

  // The next n <= 19 digits (fewer where the digits end) as an integer.
  std::uint64_t take(int n, int &taken) {
    std::uint64_t value = 0;
    for (taken = 0; taken < n; p = next, end = nextend, next = nextend) {
      int k = static_cast<int>(std::min<std::ptrdiff_t>(end - p, n - taken));
      value = appenddigits(value, p, k, start);
      p += k, taken += k;
      if (p < end || next == nextend) break;
    }
    return value;
  }
  bool anynonzero() const {
    return skipzeros(p, end, start) != end || skipzeros(next, nextend, start) != nextend;
  }
};

// M by the rule of 38 digits: digits 1..19 in head, 20..38 in tail.
struct significand {
  std::uint64_t head = 0, tail = 0;
  int headcount = 0, tailcount = 0;
  bool sticky = false;  // a nonzero digit beyond the 38th

  int digits() const { return headcount + tailcount; }
  u128 whole() const { return static_cast<u128>(head) * tenpowers[tailcount] + tail; }
};

// ---- the text -------------------------------------------------------------

// What the scan of a numeric text found.
struct scanned {
  const char *intbegin, *intend;    // digits before the point
  const char *fracbegin, *fracend;  // digits after it
  std::uint64_t value = 0;          // of all digits, when they are at most 19
  std::int64_t exponent = 0;        // as written
  bool huge = false;                // the exponent has more than six digits

  std::int64_t digitcount() const { return (intend - intbegin) + (fracend - fracbegin); }
  std::int64_t afterpoint() const { return fracend - fracbegin; }
};

// The exponent, from just after the significand to the end of the text:
// a letter D, E or Q with an optional signed integer, or a signed integer.
bool scanexponent(const char *p, const char *end, scanned &s) {
  if (p == end) return true;
  bool letter = false;
  switch (*p | 0x20) {
    case 'd': case 'e': case 'q': letter = true, ++p; break;
  }
  if (letter && p == end) return true;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  else if (!letter) return false;
  const char *digits = p;
  while (p < end && *p == '0') ++p;  // leading zeros do not count
  const char *significant = p;
  std::uint64_t value = 0;  // wraps when huge, and is then not used
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (p != end || p == digits) return false;
  s.huge = p - significant > exponentdigits;
  std::int64_t magnitude = s.huge ? 1 : static_cast<std::int64_t>(value);
  s.exponent = negative ? -magnitude : magnitude;
  return true;
}

// Significand and exponent of the text from p (after the sign) to end.
// False when the text is not a number in this syntax.
[[gnu::always_inline]] inline bool scannumber(const char *start, const char *p, const char *end,
                                              scanned &s) {
  // Locals, not members of s, in the loops: a char may alias s, so that
  // every byte read would make the compiler reload it.
  int room = headdigits;
  std::uint64_t value = 0;
  const char *intbegin = p, *intend = p = readdigits(p, end, start, value, room);
  const char *fracbegin = p, *fracend = p;
  bool point = p < end && *p == '.';
  if (point) fracbegin = ++p, fracend = p = readdigits(p, end, start, value, room);
  s.intbegin = intbegin, s.intend = intend, s.fracbegin = fracbegin, s.fracend = fracend;
  s.value = value;
  if (!scanexponent(p, end, s)) return false;
  // A lone point is a zero significand when an exponent follows.
  return s.digitcount() > 0 || (point && p < end);
}

// p[0..n) is word, a lower-case literal, in any case: | 0x20 is enough to
// fold the case, as word holds letters only.
bool sameword(const char *p, std::size_t n, const char *word) {
  if (n != std::strlen(word)) return false;
  for (std::size_t i = 0; i < n; ++i)
    if ((p[i] | 0x20) != word[i]) return false;
  return true;
}

bool nanpart(const char *p, const char *end) {
  if (end - p < 2 || *p != '(' || end[-1] != ')') return false;
  for (++p; p < end - 1; ++p) {
    char c = *p;
    bool allowed = isdigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// "INF", "INFINITY", "NAN" or "NAN(" letters, digits, underscores ")", any
// case, after the sign. Out of line: words are rare, and the path of the
// numbers stays short.
[[gnu::noinline]] bool scanword(const char *p, const char *end, bool negative, bool plus,
                              std::uint64_t &bits) {
  std::size_t n = static_cast<std::size_t>(end - p);
  if (sameword(p, n, "inf") || sameword(p, n, "infinity")) {
    bits = infinitybits | (negative ? binary64::signbit : 0);
    return true;
  }
  if (n >= 3 && sameword(p, 3, "nan") && (n == 3 || nanpart(p + 3, end))) {
    bits = binary64::quietnanbits | (plus ? 0 : binary64::signbit);
    return true;
  }
  return false;
}

// ---- the value ------------------------------------------------------------

// headrounded: the first 19 digits already gave the bits, the rest of M was
// not read.
enum class outcome { number, zero, overflow, headrounded };
// ambiguous: too near a point halfway between two doubles for the bits at
// hand to decide; a more exact way must.
enum class rounded { settled, ambiguous };

// One rounding by the floating-point unit, of M and a power of ten that are
// both exact doubles: the common case. Operands and result are normal.
[[gnu::always_inline]] inline bool fastpath(const scanned &s, double &magnitude) {
  std::uint64_t m = s.value;
  std::int64_t e10 = s.exponent - s.afterpoint();
  if (s.digitcount() > headdigits) return false;
  if (m == 0) {  // whatever the exponent
    magnitude = 0.0;
    return true;
  }
  if (s.huge || e10 < -lastdoublepower || e10 > lastdoublepower) return false;
  if (m >> significandbits != 0 && std::bit_width(m) - std::countr_zero(m) > significandbits)
    return false;
  double x = static_cast<double>(m);
  magnitude = e10 >= 0 ? x * exactpowers[e10] : x / exactpowers[-e10];
  return true;
}

// The significand by the rule of 38 digits, with its scale.
struct decimal {
  significand m;
  std::int64_t e10 = 0;  // value = M * 10^e10 (+ the sticky mark)
  std::int64_t l = 0;    // 10^(l-1) <= value < 10^l
};

// head * 10^e10 and (head + 1) * 10^e10, head of 19 digits, bound every
// value whose first 19 significant digits are head. When no point halfway
// between two normal doubles lies between them, every such value rounds to
// the same double: the rounding of head * 10^e10, and the rest of the digits
// need not be read.
rounded headpath(std::uint64_t head, int e10, std::uint64_t &bits) {
  const auto &p = powersoften::of(e10);
  u128 low = static_cast<u128>(head) * p.low, high = static_cast<u128>(head) * p.high;
  u128 top = high + (low >> 64);  // the product above its lowest 64 bits
  int lz = std::countl_zero(static_cast<std::uint64_t>(top >> 64));  // head >= 10^18: lz <= 5
  u128 hi = lz == 0 ? top : (top << lz) | (static_cast<std::uint64_t>(low) >> (64 - lz));
  int sh = 64 - lz;  // bits of the product below hi
  int t = p.exponent + sh + 127;
  // A subnormal keeps fewer bits than this path rounds to: the integer path
  // rounds it.
  if (t < binary64::minexponent) return rounded::ambiguous;
  // In units of hi the values run from hi to below hi + 1 + (m + head + 1) / 2^sh,
  // m the power's mantissa; head < 2^(sh + 1).
  u128 m = (static_cast<u128>(p.high) << 64) | p.low;
  u128 width = (m >> sh) + 4;
  constexpr int dropped = 128 - significandbits;  // the bits of hi below the double's
  constexpr u128 half = u128{1} << (dropped - 1), lowbits = (u128{1} << dropped) - 1;
  u128 rem = hi & lowbits;
  bool up = rem > half;
  if (!up && rem + width >= half) return rounded::ambiguous;
  bits = binary64::assemble(t - binary64::fractionbits,
                            static_cast<std::uint64_t>(hi >> dropped) + up);
  return rounded::settled;
}

// M, E10 and L of a scanned text; zero or overflow as the range rule says.
// Where M has more than 19 digits and its first 19 already decide the
// rounding, `headrounded` with the magnitude's bits.
outcome significant(const char *start, const scanned &s, decimal &d, std::uint64_t &bits) {
  if (s.digitcount() <= headdigits && !s.huge) {
    if (s.value == 0) return outcome::zero;
    d.m.head = s.value;
    d.m.headcount = digits::count(s.value);
    d.l = d.m.headcount + s.exponent - s.afterpoint();
  } else {
    // From the first nonzero digit on every digit is significant.
    const char *first = skipzeros(s.intbegin, s.intend, start);
    bool inint = first < s.intend;
    if (!inint) first = skipzeros(s.fracbegin, s.fracend, start);
    if (first == s.fracend) return outcome::zero;
    if (s.huge) return s.exponent > 0 ? outcome::overflow : outcome::zero;
    std::int64_t count = inint ? (s.intend - first) + s.afterpoint() : s.fracend - first;
    d.l = count + s.exponent - s.afterpoint();
    if (d.l > largestl) return outcome::overflow;
    if (d.l < smallestl) return outcome::zero;
    digitruns digits{first, inint ? s.intend : s.fracend, inint ? s.fracbegin : s.fracend,
                     s.fracend, start};
    d.m.head = digits.take(headdigits, d.m.headcount);
    if (count > headdigits &&
        headpath(d.m.head, static_cast<int>(d.l - headdigits), bits) == rounded::settled)
      return outcome::headrounded;
    d.m.tail = digits.take(headdigits, d.m.tailcount);
    d.m.sticky = digits.anynonzero();
  }
  if (d.l > largestl) return outcome::overflow;
  if (d.l < smallestl) return outcome::zero;
  d.e10 = d.l - d.m.digits();
  return outcome::number;
}

// A power beyond 10^22 is no exact double, but when M has fewer than 15
// digits part of the power can go into M exactly and leave a rest that is
// one: then the second multiplication is the one rounding.
bool twostep(const decimal &d, double &magnitude) {
  int digits = d.m.digits();
  if (d.m.tailcount != 0 || d.e10 <= lastdoublepower || digits >= exactdigits ||
      digits + d.e10 > exactdigits + lastdoublepower)
    return false;
  int first = exactdigits - digits;  // M * 10^first < 10^15: exact
  magnitude = static_cast<double>(d.m.head) * exactpowers[first] * exactpowers[d.e10 - first];
  return true;
}

// Rounds hi * 2^(t - 127) to a double, hi having its top bit set. exact: that
// is the value, with `below` telling whether nonzero bits follow hi; else the
// value lies in [hi, hi + 3) units. Writes the bits of the magnitude, which
// are infinitybits or more when it overflows.
rounded roundbinary(u128 hi, bool below, int t, bool exact, std::uint64_t &bits) {
  // The bits that the double keeps: all when normal, down to 2^-1074 when not.
  int k = t >= binary64::minexponent ? significandbits : t - binary64::lastbitexponent + 1;
  if (k < 0) {  // below 2^-1075, half the smallest subnormal
    bool reachhalf = !exact && k == -1 && hi > ~u128{0} - 3;
    bits = 0;
    return reachhalf ? rounded::ambiguous : rounded::settled;
  }
  int s = 128 - k;
  std::uint64_t keep = s == 128 ? 0 : static_cast<std::uint64_t>(hi >> s);
  u128 rem = s == 128 ? hi : hi & ((u128{1} << s) - 1);
  u128 half = u128{1} << (s - 1);
  bool up;
  if (exact)
    up = rem > half || (rem == half && (below || (keep & 1)));
  else if (rem > half)
    up = true;
  else if (rem <= half - 3)
    up = false;
  else
    return rounded::ambiguous;
  // The exponent of the last kept bit.
  int f = k == significandbits ? t - binary64::fractionbits : binary64::lastbitexponent;
  bits = binary64::assemble(f, keep + up);
  return rounded::settled;
}

// M * 10^e10 with a power truncated to 128 bits, rounded in integers.
rounded integerpath(const decimal &d, std::uint64_t &bits) {
  u128 m = d.m.whole();
  const auto &p = powersoften::of(static_cast<int>(d.e10));
  bool exact = d.e10 >= 0 && d.e10 <= powersoften::exactlast;

  // The 256-bit product of m (< 2^127) and the power (< 2^128).
  std::uint64_t m1 = static_cast<std::uint64_t>(m >> 64), m0 = static_cast<std::uint64_t>(m);
  u128 ll = static_cast<u128>(m0) * p.low, lh = static_cast<u128>(m0) * p.high;
  u128 hl = static_cast<u128>(m1) * p.low, hh = static_cast<u128>(m1) * p.high;
  u128 middle = (ll >> 64) + static_cast<std::uint64_t>(lh) + static_cast<std::uint64_t>(hl);
  u128 low = (middle << 64) | static_cast<std::uint64_t>(ll);
  u128 high = hh + (lh >> 64) + (hl >> 64) + (middle >> 64);

  // Its top 128 bits: hi, with the exponent t of hi's top bit.
  int sh;  // bits of the product below hi
  u128 hi;
  bool below;
  if (high == 0) {
    sh = 0, hi = low, below = false;
  } else {
    int lz = std::countl_zero(static_cast<std::uint64_t>(high >> 64));
    if (lz == 64) lz += std::countl_zero(static_cast<std::uint64_t>(high));
    sh = 128 - lz;
    hi = lz == 0 ? high : (high << lz) | (low >> sh);
    below = lz == 0 ? low != 0 : (low << lz) != 0;
  }
  // m < 2^(sh + 1), so the truncation of the power moves the value by less
  // than two units of hi; the bits below hi add less than one more.
  int t = p.exponent + sh + 127;
  return roundbinary(hi, below || d.m.sticky, t, exact, bits);
}

// The exact conversion by std::from_chars of the digits of M, a far marker
// digit when later digits were dropped, and the exponent. A point halfway
// between two doubles has at most 768 significant digits (the one just below
// 2^-1021 has that many), so none lies between M * 10^e10 (38 digits) and
// that value plus a unit in its 801st digit: both round alike.
constexpr int markerdigit = 801;

outcome exactpath(const decimal &d, std::uint64_t &bits) {
  char text[markerdigit + 16];
  char *end = std::to_chars(text, text + headdigits, d.m.head).ptr;
  std::int64_t e10 = d.e10;
  if (d.m.tailcount > 0) {
    char *tail = end;
    end += d.m.tailcount;
    std::memset(tail, '0', static_cast<std::size_t>(d.m.tailcount));
    char digits[headdigits];
    char *digitsend = std::to_chars(digits, digits + headdigits, d.m.tail).ptr;
    std::memcpy(end - (digitsend - digits), digits, static_cast<std::size_t>(digitsend - digits));
  }
  if (d.m.sticky) {
    int zeros = markerdigit - 1 - d.m.digits();
    std::memset(end, '0', static_cast<std::size_t>(zeros));
    end += zeros;
    *end++ = '1';
    e10 -= zeros + 1;
  }
  *end++ = 'e';
  end = std::to_chars(end, text + sizeof text, e10).ptr;
  double magnitude;
  auto [used, error] = std::from_chars(text, end, magnitude);
  if (error == std::errc::result_out_of_range) return d.l > 0 ? outcome::overflow : outcome::zero;
  bits = error == std::errc() && used == end ? std::bit_cast<std::uint64_t>(magnitude)
                                             : infinitybits;  // cannot happen: refuse it
  return bits < infinitybits ? outcome::number : outcome::overflow;
}

// Every number that the fast path does not take. Returns false on overflow.
[[gnu::noinline]] bool slowpath(const char *start, const scanned &s, std::uint64_t &bits) {
  decimal d;
  outcome o = significant(start, s, d, bits);
  if (o == outcome::number) {
    double magnitude;
    if (twostep(d, magnitude))
      bits = std::bit_cast<std::uint64_t>(magnitude);
    else if (integerpath(d, bits) == rounded::ambiguous)
      o = exactpath(d, bits);
  }
  if ((o == outcome::number || o == outcome::headrounded) && bits >= infinitybits)
    o = outcome::overflow;
  if (o == outcome::zero) bits = 0;
  return o != outcome::overflow;
}

}  // namespace

bool textreal(const char *text, std::size_t length, double &value) {
  const char *p = text, *end = text + length;
  bool plus = p < end && *p == '+', negative = p < end && *p == '-';
  if (plus || negative) ++p;
  if (p == end) return false;
  std::uint64_t sign = negative ? binary64::signbit : 0, bits;

  char lower = *p | 0x20;
  if (lower == 'i' || lower == 'n') {
    if (!scanword(p, end, negative, plus, bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
  }
  scanned s;
  if (!scannumber(text, p, end, s)) return false;
  double magnitude;
  if (fastpath(s, magnitude))
    bits = std::bit_cast<std::uint64_t>(magnitude);
  else if (!slowpath(text, s, bits))
    return false;
  value = std::bit_cast<double>(bits | sign);
  return true;
}

}  // namespace cellreport
