// Conversion of the text of one free-format number to a double.
//
// The text is checked whole first: sign, then a word (infinity, not-a-number)
// or a significand and an exponent. Of the significand the first 38
// significant digits count exactly (the integer M) and later ones only as a
// mark of whether any is nonzero; the value is M * 10^E10, plus that mark,
// rounded to nearest with ties to even. It is formed in one of three ways:
//  - one floating-point multiplication or division by an exact power of ten,
//    when M and the power are exact doubles, so that the one rounding of that
//    operation is the rounding asked for;
//  - otherwise M times a 128-bit power of ten, rounded in integers; this
//    settles every value not within three units of the 128th bit of a point
//    halfway between two doubles;
//  - for that rare remainder std::from_chars on a normalised copy of the text,
//    which rounds exactly.
// No floating-point operation touches a subnormal, so the processor's
// flush-to-zero and denormals-are-zero modes change no result. No heap.
#include "textreal.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "powersoften.hpp"

namespace cellreport {

namespace {

using u128 = unsigned __int128;

constexpr int keptdigits = 38;      // significant digits that count exactly
constexpr int headdigits = 19;      // the first of them fit one 64-bit word
constexpr int exponentdigits = 6;   // beyond this an exponent is out of range
constexpr std::int64_t largestl = 309;   // 10^(L-1) <= value < 10^L
constexpr std::int64_t smallestl = -323;

constexpr std::uint64_t signbit = std::uint64_t{1} << 63;
constexpr std::uint64_t infinitybits = 0x7FF0000000000000;
constexpr std::uint64_t quietnanbits = 0x7FF8000000000000;

constexpr double exactpowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int exactlast = 22;

constexpr std::uint64_t tenpower(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool isdigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// ---- digits ---------------------------------------------------------------

std::uint64_t load8(const char *p) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  return chunk;
}

// Eight bytes, all '0'..'9': the high nibble of each is 3, and adding 6
// carries out of the low nibble exactly when that nibble is above 9.
bool eightdigits(std::uint64_t chunk) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0, threes = 0x3030303030303030;
  return (chunk & high) == threes &&
         ((chunk + 0x0606060606060606) & high) == threes;
}

// The value of eight digits, the first in the lowest byte: pairs, then
// quadruples, then the whole, each step in the lanes of one word.
std::uint64_t eightvalue(std::uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = (chunk * 10 + (chunk >> 8)) & 0x00FF00FF00FF00FF;
  chunk = (chunk * 100 + (chunk >> 16)) & 0x0000FFFF0000FFFF;
  return (chunk & 0xFFFFFFFF) * 10000 + (chunk >> 32);
}

const char *skipdigits(const char *p, const char *end) {
  while (end - p >= 8 && eightdigits(load8(p))) p += 8;
  while (p < end && isdigit(*p)) ++p;
  return p;
}

const char *skipzeros(const char *p, const char *end) {
  while (end - p >= 8 && load8(p) == 0x3030303030303030) p += 8;
  while (p < end && *p == '0') ++p;
  return p;
}

// value * 10^n + the n digits at p.
std::uint64_t appenddigits(std::uint64_t value, const char *p, int n) {
  for (; n >= 8; n -= 8, p += 8) value = value * 100000000 + eightvalue(load8(p));
  for (; n > 0; --n, ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  return value;
}

// M as it grows digit run by digit run: digits 1..19 in head, 20..38 in tail.
struct significand {
  std::uint64_t head = 0, tail = 0;
  int headcount = 0, tailcount = 0;
  bool sticky = false;  // a nonzero digit beyond the 38th

  void gather(const char *p, const char *end) {
    if (headcount < headdigits && p < end) {
      int n = static_cast<int>(std::min<std::ptrdiff_t>(end - p, headdigits - headcount));
      head = appenddigits(head, p, n);
      headcount += n, p += n;
    }
    if (tailcount < headdigits && p < end) {
      int n = static_cast<int>(std::min<std::ptrdiff_t>(end - p, headdigits - tailcount));
      tail = appenddigits(tail, p, n);
      tailcount += n, p += n;
    }
    if (!sticky && skipzeros(p, end) != end) sticky = true;
  }
  int digits() const { return headcount + tailcount; }
  u128 whole() const {
    return static_cast<u128>(head) * tenpower(tailcount) + tail;
  }
};

// ---- the text -------------------------------------------------------------

enum class outcome { number, zero, overflow, rejected };

// What the scan of a numeric text found.
struct decimal {
  significand m;
  std::int64_t count = 0;  // significant digits in all
  std::int64_t e10 = 0;    // value = M * 10^e10 (+ the sticky mark)
  std::int64_t l = 0;      // 10^(l-1) <= value < 10^l
};

// The exponent, from just after the significand to the end of the text:
// a letter D, E or Q with an optional signed integer, or a signed integer.
// Sets huge when it has more than six significant digits.
bool scanexponent(const char *p, const char *end, std::int64_t &exponent, bool &huge) {
  exponent = 0, huge = false;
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
  p = skipzeros(p, end);
  const char *significant = p;
  p = skipdigits(p, end);
  if (p != end || p == digits) return false;
  if (p - significant > exponentdigits) {
    huge = true;
    exponent = negative ? -1 : 1;
    return true;
  }
  int value = 0;
  for (const char *q = significant; q < p; ++q) value = value * 10 + (*q - '0');
  exponent = negative ? -value : value;
  return true;
}

// Significand and exponent of text[0..end) without its sign.
outcome scannumber(const char *p, const char *end, decimal &d) {
  const char *intbegin = p;
  p = skipdigits(p, end);
  const char *intend = p, *fracbegin = p, *fracend = p;
  bool point = p < end && *p == '.';
  if (point) {
    fracbegin = ++p;
    fracend = p = skipdigits(p, end);
  }
  std::int64_t exponent;
  bool huge;
  if (!scanexponent(p, end, exponent, huge)) return outcome::rejected;
  bool anydigit = intend > intbegin || fracend > fracbegin;
  bool exponentfollows = p < end;
  if (!anydigit && !(point && exponentfollows)) return outcome::rejected;

  // From the first nonzero digit on every digit is significant.
  const char *first = skipzeros(intbegin, intend);
  if (first == intend) first = skipzeros(fracbegin, fracend);
  if (first == fracend) return outcome::zero;
  std::int64_t afterpoint = fracend - fracbegin;
  d.count = first < intend ? (intend - first) + afterpoint : fracend - first;

  if (huge) return exponent > 0 ? outcome::overflow : outcome::zero;
  d.l = d.count + exponent - afterpoint;
  if (d.l > largestl) return outcome::overflow;
  if (d.l < smallestl) return outcome::zero;

  if (first < intend) d.m.gather(first, intend), first = fracbegin;
  d.m.gather(first, fracend);
  d.e10 = d.l - d.m.digits();
  return outcome::number;
}

// "INF", "INFINITY", "NAN" or "NAN(" letters, digits, underscores ")", any
// case, after the sign.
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

bool scanword(const char *p, const char *end, bool negative, bool plus, std::uint64_t &bits) {
  std::size_t n = static_cast<std::size_t>(end - p);
  if (sameword(p, n, "inf") || sameword(p, n, "infinity")) {
    bits = infinitybits | (negative ? signbit : 0);
    return true;
  }
  if (n >= 3 && sameword(p, 3, "nan") && (n == 3 || nanpart(p + 3, end))) {
    bits = quietnanbits | (plus ? 0 : signbit);
    return true;
  }
  return false;
}

// ---- the value ------------------------------------------------------------

// One rounding by the floating-point unit: M and the power(s) are exact.
// Every operand and result is a normal double.
bool fastpath(const decimal &d, double &magnitude) {
  if (d.m.tailcount != 0) return false;
  std::uint64_t m = d.m.head;
  int digits = d.m.headcount;
  if (std::bit_width(m) - std::countr_zero(m) > 53) return false;
  double x = static_cast<double>(m);
  if (d.e10 >= 0 && d.e10 <= exactlast) {
    magnitude = x * exactpowers[d.e10];
    return true;
  }
  if (d.e10 < 0 && d.e10 >= -exactlast) {
    magnitude = x / exactpowers[-d.e10];
    return true;
  }
  if (d.e10 > exactlast && digits <= 14 && digits + d.e10 <= 37) {
    int first = 15 - digits;  // x * 10^first < 10^15: exact
    magnitude = x * exactpowers[first] * exactpowers[d.e10 - first];
    return true;
  }
  return false;
}

enum class rounded { done, ambiguous };

// Rounds hi * 2^(t - 127) to a double, hi having its top bit set. exact: that
// is the value, with `below` telling whether nonzero bits follow hi; else the
// value lies in [hi, hi + 3) units. Writes the bits of the magnitude, which
// are infinitybits or more when it overflows.
rounded roundbinary(u128 hi, bool below, int t, bool exact, std::uint64_t &bits) {
  int k = t >= -1022 ? 53 : t + 1075;  // bits that the double keeps
  if (k < 0) {  // below 2^-1075, half the smallest subnormal
    bool reachhalf = !exact && k == -1 && hi > ~u128{0} - 3;
    bits = 0;
    return reachhalf ? rounded::ambiguous : rounded::done;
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
  int f = k == 53 ? t - 52 : -1074;  // exponent of the last kept bit
  bits = (static_cast<std::uint64_t>(f + 1074) << 52) + keep + up;
  return rounded::done;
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
// between two doubles has at most 767 significant digits; no such point lies
// between M * 10^e10 and M * 10^e10 plus a unit in the 801st digit.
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
  if (error != std::errc() || used != end) return outcome::rejected;  // cannot happen
  bits = std::bit_cast<std::uint64_t>(magnitude);
  return outcome::number;
}

outcome convert(const decimal &d, std::uint64_t &bits) {
  double magnitude;
  if (fastpath(d, magnitude)) {
    bits = std::bit_cast<std::uint64_t>(magnitude);
    return outcome::number;
  }
  if (integerpath(d, bits) == rounded::ambiguous) {
    outcome o = exactpath(d, bits);
    if (o != outcome::number) return o;
  }
  return bits >= infinitybits ? outcome::overflow : outcome::number;
}

}  // namespace

bool textreal(const char *text, std::size_t length, double &value) {
  const char *p = text, *end = text + length;
  bool plus = p < end && *p == '+', negative = p < end && *p == '-';
  if (plus || negative) ++p;
  if (p == end) return false;
  std::uint64_t sign = negative ? signbit : 0, bits = 0;

  char lower = *p | 0x20;
  if (lower == 'i' || lower == 'n') {
    if (!scanword(p, end, negative, plus, bits)) return false;
    value = std::bit_cast<double>(bits);
    return true;
  }
  decimal d;
  outcome o = scannumber(p, end, d);
  if (o == outcome::number) o = convert(d, bits);
  switch (o) {
    case outcome::rejected:
    case outcome::overflow: return false;
    case outcome::zero: bits = 0; break;
    case outcome::number: break;
  }
  value = std::bit_cast<double>(bits | sign);
  return true;
}

}  // namespace cellreport
