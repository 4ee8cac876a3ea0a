// Fixed-point editing. The digits are rounded once from the exact value the
// double holds, ties to even. The value is taken apart from its bit pattern
// and rounded in integers, and the library conversion that serves the rare
// cases runs with the processor mode cleared, so the run's flush-to-zero /
// denormals-are-zero mode cannot change a text: a subnormal is a number like
// any other here.
#include "editfixed.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "binary64.hpp"
#include "digits.hpp"
#include "fpmode.hpp"

namespace cellreport {

namespace {

using digits::tenpowers;
using digits::u128;

// The fast path scales by a power of ten from the 64-bit table; m·10^d
// (m < 2^53) then fits an unsigned 128-bit integer with room to spare, so it
// can round exactly.
constexpr int fastdecimals = digits::lastwordpower;

// The general conversion develops its digits here for every field narrower
// than 127 columns; wider ones take theirs from the heap. The fast path needs
// none: its digits go straight into the field.
constexpr int workarea = 128;

void asterisks(int w, char *field) { std::memset(field, '*', static_cast<std::size_t>(w)); }

// A word right-aligned in the field, or asterisks when it does not fit.
void placeword(const char *word, int length, int w, char *field) {
  if (length > w) {
    asterisks(w, field);
    return;
  }
  std::memset(field, ' ', static_cast<std::size_t>(w - length));
  std::memcpy(field + (w - length), word, static_cast<std::size_t>(length));
}

void editspecial(bool negative, bool notanumber, int w, char *field) {
  if (notanumber) {
    placeword("NaN", 3, w, field);
  } else if (w >= 8 + negative) {
    placeword(negative ? "-Infinity" : "Infinity", 8 + negative, w, field);
  } else {
    placeword(negative ? "-Inf" : "Inf", 3 + negative, w, field);
  }
}

// The length of the number form: "-" if any, the integer digits (intlen, none
// when the integer part is zero), ".", d decimals; zero says whether a lone
// "0" goes before the point: always with no decimals, else only if it fits.
long long textlength(bool negative, int intlen, int w, int d, bool &zero) {
  const long long n = negative + intlen + 1LL + d;
  zero = intlen == 0 && (d == 0 || n + 1 <= w);
  return n + zero;
}

// The number form from digits already written out as text, as the general
// conversion gives them.
void placenumber(bool negative, const char *intdigits, int intlen, const char *fraction, int w,
                 int d, char *field) {
  bool zero;
  const long long n = textlength(negative, intlen, w, d, zero);
  if (n > w) {
    asterisks(w, field);
    return;
  }
  char *p = field;
  std::memset(p, ' ', static_cast<std::size_t>(w - n));
  p += w - n;
  if (negative) *p++ = '-';
  if (zero) *p++ = '0';
  std::memcpy(p, intdigits, static_cast<std::size_t>(intlen));
  p += intlen;
  *p++ = '.';
  std::memcpy(p, fraction, static_cast<std::size_t>(d));
}

// m·2^e·10^d rounded to the nearest integer, ties to even, exactly; false when
// d is beyond the fast path or the result does not fit 64 bits.
bool roundscaled(std::uint64_t m, int e, int d, std::uint64_t &rounded) {
  if (d > fastdecimals) return false;
  const u128 x = static_cast<u128>(m) * tenpowers[static_cast<std::size_t>(d)];  // < 2^117
  if (e >= 0) {
    if (e >= 64 || (x >> (64 - e)) != 0) return false;
    rounded = static_cast<std::uint64_t>(x << e);
    return true;
  }
  const int shift = -e;
  if (shift >= 118) {  // x·2^e is below one half
    rounded = 0;
    return true;
  }
  if ((x >> 64) == 0 && shift < 64) {  // the common case, in 64 bits
    const std::uint64_t low = static_cast<std::uint64_t>(x);
    std::uint64_t q = low >> shift;
    const std::uint64_t rest = low - (q << shift);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    rounded = q;
    return true;
  }
  u128 q = x >> shift;
  const u128 rest = x - (q << shift);
  const u128 half = static_cast<u128>(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  if ((q >> 64) != 0) return false;
  rounded = static_cast<std::uint64_t>(q);
  return true;
}

constexpr char digitpairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The low count digits of n, zero-padded, ending at end; n keeps the digits
// above them. Returns where they begin. Backwards, from the field's right
// end, because the field is right-aligned: no digit count is needed first.
char *putdigits(std::uint64_t &n, int count, char *end) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, digitpairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (count == 1) {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return end;
}

// The number form of rounded·10^-d, straight into the field from its right
// end. The caller has made sure that "." and d decimals fit.
void placescaled(bool negative, std::uint64_t rounded, int w, int d, char *field) {
  char *p = putdigits(rounded, d, field + w);
  *--p = '.';
  const int intlen = digits::count(rounded);
  bool zero;
  const long long n = textlength(negative, intlen, w, d, zero);
  if (n > w) {
    asterisks(w, field);
    return;
  }
  p = putdigits(rounded, intlen, p);
  if (zero) *--p = '0';
  if (negative) *--p = '-';
  std::memset(field, ' ', static_cast<std::size_t>(p - field));
}

// The standard library's fixed form with d decimals. The library conversion is
// not independent of the processor mode: with denormals-are-zero on it takes a
// subnormal for zero. It runs here with that mode and flush-to-zero off and
// rounding to nearest.
std::to_chars_result fixedtext(char *first, char *last, double magnitude, int d) {
  fpmode::scopedmode plain(0, fpmode::flushtozero | fpmode::rounding | fpmode::denormalsarezero);
  return std::to_chars(first, last, magnitude, std::chars_format::fixed, d);
}

// The general conversion: the standard library's fixed form with precision
// d is exact, ties to even. Gives "I.F" ("I" when d = 0), I being "0" for zero.
void editgeneral(double magnitude, bool negative, int w, int d, char *field) {
  // The magnitude bound checked by the caller keeps the text within w + 1 chars.
  const std::size_t size = static_cast<std::size_t>(w) + 2;
  char local[workarea];
  std::unique_ptr<char[]> large;
  char *buffer = local;
  if (size > sizeof local) {
    large.reset(new char[size]);
    buffer = large.get();
  }
  const auto [end, error] = fixedtext(buffer, buffer + size, magnitude, d);
  if (error != std::errc{}) {
    asterisks(w, field);
    return;
  }
  const char *point =
      d == 0 ? end
             : static_cast<const char *>(
                   std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer)));
  int intlen = static_cast<int>(point - buffer);
  if (intlen == 1 && buffer[0] == '0') intlen = 0;
  placenumber(negative, point - intlen, intlen, point + 1, w, d, field);
}

}  // namespace

void editfixed(double value, int w, int d, char *field) {
  if (w <= 0) return;
  if (d < 0) {
    asterisks(w, field);
    return;
  }
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool signbit = (bits & binary64::signbit) != 0;
  const unsigned biased = binary64::exponentfield(bits);
  const std::uint64_t fraction = bits & binary64::fractionmask;
  if (biased == binary64::exponentmask) {
    editspecial(signbit, fraction != 0, w, field);
    return;
  }
  const bool iszero = biased == 0 && fraction == 0;
  const bool negative = signbit && !iszero;  // the field gives negative zero no sign

  // The shortest text any value can have: "-" if any, ".", d digits, or "0."
  // with no decimals. Too long already: no digits need be developed.
  if (negative + 1LL + d + (d == 0) > w) {
    asterisks(w, field);
    return;
  }
  // |value| >= 2^e2 has at least floor(e2·log10 2) + 1 integer digits: so a
  // huge value is refused without developing its digits.
  const int e2 = static_cast<int>(biased) - binary64::bias;
  if (e2 >= 0 && negative + 2LL + digits::floorlog10pow2(e2) + d > w) {
    asterisks(w, field);
    return;
  }

  // The magnitude as m·2^e with an integer m: a subnormal has no leading bit
  // and shares the e of the smallest normals.
  const std::uint64_t m = biased == 0 ? fraction : fraction | binary64::leadingbit;
  const int e = biased == 0 ? binary64::lastbitexponent : e2 - binary64::fractionbits;
  std::uint64_t rounded;
  if (roundscaled(m, e, d, rounded)) {
    placescaled(negative, rounded, w, d, field);
    return;
  }
  editgeneral(std::bit_cast<double>(bits & ~binary64::signbit), negative, w, d, field);
}

}  // namespace cellreport
