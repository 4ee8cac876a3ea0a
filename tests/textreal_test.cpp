// textreal on the cases that its rules name: the value bit for bit, or the
// rejection; then against glibc strtod (correctly rounded, ties to even) over
// more than a million generated number texts: random significands of 1 to 60
// digits over the whole range of magnitudes, round trips of random doubles,
// points halfway between neighbouring doubles written out exactly or cut
// close to them, and the edges at the largest double and the subnormals.
//
// strtod reads the whole text; textreal counts the first 38 significant
// digits and only marks whether later ones are nonzero. For a text of at most
// 38 significant digits the two must agree bit for bit. For a longer one the
// reference is strtod of the text as the rule reads it: its first 38 digits
// followed, when a dropped digit is nonzero, by a nonzero digit beyond any
// digit that a halfway point can have. Where that differs from strtod of the
// whole text (a halfway point between the cut and the whole value) the case
// is counted and shown, not failed.
//
// Every conversion of textreal runs with flush-to-zero and denormals-are-zero
// on, as in the tool; strtod runs in the default mode.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fpmode.hpp"
#include "textreal.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

class Textreal : public ::testing::Test {
 protected:
  const cellreport::fpmode::scopedmode mode{cellreport::fpmode::runmode};

  static std::optional<double> read(const std::string &text) {
    double value = 12345.0;  // must stay untouched on a rejection
    if (!cellreport::textreal(text.data(), text.size(), value)) {
      EXPECT_EQ(value, 12345.0) << text;
      return std::nullopt;
    }
    return value;
  }
  static void expectvalue(const std::string &text, double expected) {
    std::optional<double> got = read(text);
    ASSERT_TRUE(got.has_value()) << "rejected: " << text;
    EXPECT_EQ(bits(*got), bits(expected))
        << text << " gave " << *got << ", expected " << expected;
  }
};

// The decimal expansion of a long double, every digit exact (glibc printf
// prints the exact binary value), without trailing zeros: "d.ddd...e-324".
std::string exactdecimal(long double v) {
  std::vector<char> buffer(2000);
  int n = std::snprintf(buffer.data(), buffer.size(), "%.1200Le", v);
  std::string text(buffer.data(), static_cast<std::size_t>(n));
  std::size_t e = text.find('e');
  std::string digits = text.substr(0, e), exponent = text.substr(e);
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.back() == '.') digits.pop_back();
  return digits + exponent;
}

// The first n significant digits of such a text, cut: "d.ddd...e-324".
std::string cut(const std::string &exact, std::size_t n) {
  std::size_t e = exact.find('e');
  return exact.substr(0, std::min(e, n + 1)) + exact.substr(e);
}

// The text raised by one unit in its last significand digit.
std::string raised(std::string text) {
  std::size_t i = text.find('e');
  while (i-- > 0) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return text;
    }
    text[i] = '0';
  }
  ADD_FAILURE() << "no room to raise " << text;
  return text;
}

// The text with more digits at the end of its significand.
std::string appended(const std::string &text, const std::string &more) {
  std::size_t e = text.find('e');
  return text.substr(0, e) + more + text.substr(e);
}

struct valuecase {
  std::string text;
  double expected;
};

TEST_F(Textreal, FormsOfNumbers) {
  const valuecase cases[] = {
      {"1.0", 1.0},       {"5.43000000000000", 5.43},    {"0.5000000000000000", 0.5},
      {"1.0d0", 1.0},     {"1.0D+02", 100.0},            {"1.0q-1", 0.1},
      {"1.0Q-1", 0.1},    {"2.5E1", 25.0},               {"2.5e-1", 0.25},
      {"1.5+3", 1500.0},  {"1.5-3", 0.0015},             {"1e", 1.0},
      {"1.5e", 1.5},      {"1.5D", 1.5},                 {"007", 7.0},
      {".5", 0.5},        {"5.", 5.0},                   {"+5", 5.0},
      {"-2.715", -2.715}, {"-0.2500000000000000E+01", -2.5},
      {"1.7320508075688772", 1.7320508075688772},        {"1e0000000000005", 1e5},
      {"1e-0000000000005", 1e-5},                        {"000000000000000000000000000001.5", 1.5},
      {"0.000000000000000000000000000000000000000000000015", 1.5e-47},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"1e23", 1e23},     {"8.98846567431158e307", 8.98846567431158e307},
      {"123e25", 1.23e27},  // beyond 10^22: two multiplications, the first exact
      {"12345678901234e23", 1.2345678901234e36},         {"1e37", 1e37},
      {"9007199254740993", 9007199254740992.0},  // tie to even, exact product
      {"9007199254740995", 9007199254740996.0},
      {"4503599627370496.5", 4503599627370496.0},  // tie to even, inexact power
      {"4503599627370497.5", 4503599627370498.0},
      {"2.2250738585072014e-308", DBL_MIN},
      {"2.2250738585072009e-308", 0x0.fffffffffffffp-1022},
      {"4.9e-324", 0x1p-1074},    {"3e-324", 0x1p-1074},
      {"1e-310", 1e-310},         {"-1e-310", -1e-310},
  };
  for (const auto &c : cases) expectvalue(c.text, c.expected);
}

TEST_F(Textreal, ZeroKeepsTheSign) {
  const valuecase cases[] = {
      {"0", 0.0},          {"-0", -0.0},           {"-0.0", -0.0},        {"-0e5", -0.0},
      {"+0.000", 0.0},     {".+5", 0.0},           {"-.e5", -0.0},        {".e", 0.0},
      {"0e1000000", 0.0},  {"-0e99999999999", -0.0},
      {"0.0000000000000000", 0.0},
      {"1e-400", 0.0},     {"-1e-400", -0.0},      {"2e-324", 0.0},       {"-2e-324", -0.0},
      {"1e-1000000", 0.0}, {"-1e-1000000", -0.0},  {"123456e-0001000000", 0.0},
  };
  for (const auto &c : cases) expectvalue(c.text, c.expected);
}

TEST_F(Textreal, WordsInAnyCase) {
  const valuecase cases[] = {
      {"Inf", inf},        {"inf", inf},           {"+INF", inf},         {"-inf", -inf},
      {"Infinity", inf},   {"-Infinity", -inf},    {"iNfInItY", inf},
  };
  for (const auto &c : cases) expectvalue(c.text, c.expected);

  // Not-a-number is quiet; its sign bit is set unless the text starts with '+'.
  const struct {
    const char *text;
    std::uint64_t bits;
  } nans[] = {
      {"nan", 0xFFF8000000000000},          {"NaN", 0xFFF8000000000000},
      {"-NAN", 0xFFF8000000000000},         {"+nan", 0x7FF8000000000000},
      {"NaN(q7_x)", 0xFFF8000000000000},    {"+nan(0x1F)", 0x7FF8000000000000},
      {"nan()", 0xFFF8000000000000},        {"-nAn(___)", 0xFFF8000000000000},
  };
  for (const auto &n : nans) {
    std::optional<double> got = read(n.text);
    ASSERT_TRUE(got.has_value()) << n.text;
    EXPECT_EQ(bits(*got), n.bits) << n.text;
  }
}

TEST_F(Textreal, Rejections) {
  const char *cases[] = {
      // words that are not quite the words
      "Infin", "Info", "IN", "I", "N", "NA", "infinityx", "infinit", "nan1", "nanq", "nan(",
      "nan(a", "nan(a b)", "nan(a-b)", "nan(a)x", "nan)", "-nan(.)", "inf(1)", "+-inf",
      // not a number in this syntax
      "+", "-", ".", "", "e5", "+e5", "--1", "+-1", "1.2.3", "1e5e5", "1ee5", "0x1A", "1;2",
      "1.0abc", "1 ", " 1", "1,2", "1/", "1.0e+", "1-", "1e-", "1e5-", "1+2.5",
      "1e+5+5", "1e5.0", "1e5+", "1.5*2", "1e+-5", "1E5X", "\x31\xb5",
      // out of range
      "1e400", "-1e400", "1e1000000", "-1e1000000", "0.00001e1000000",
      "1.7976931348623159e308", "-1.7976931348623159e308", "2e308",
  };
  for (const char *text : cases) EXPECT_FALSE(read(text).has_value()) << '"' << text << '"';
  // A length shorter than the characters: only the given ones count.
  double value = 0;
  EXPECT_TRUE(cellreport::textreal("12", 1, value));
  EXPECT_EQ(value, 1.0);
  EXPECT_FALSE(cellreport::textreal("1e+5", 3, value));
}

TEST_F(Textreal, LargestDouble) {
  expectvalue("1.7976931348623157e308", DBL_MAX);
  expectvalue("1.7976931348623158e308", DBL_MAX);
  expectvalue("-1.7976931348623158e308", -DBL_MAX);
  // The point halfway between the largest double and 2^1024 (309 digits):
  // its first 38 digits lie below it, the same raised in the 38th digit
  // above it, where ties to even would already overflow.
  const std::string half = exactdecimal(0x1.fffffffffffff8p1023L);
  ASSERT_EQ(half.substr(half.find('e')), "e+308");
  expectvalue(cut(half, 38), DBL_MAX);
  expectvalue(appended(cut(half, 38), "00000000001"), DBL_MAX);
  EXPECT_FALSE(read(raised(cut(half, 38))).has_value());
  EXPECT_FALSE(read("-" + raised(cut(half, 38))).has_value());
  // The exact text of that point reads as its first 38 digits with a
  // nonzero remainder: below the point, so the largest double.
  expectvalue(half, DBL_MAX);
}

TEST_F(Textreal, RangeFollowsTheMagnitude) {
  const std::string zeros400(400, '0');
  expectvalue("0." + zeros400 + "1", 0.0);
  expectvalue("-0." + zeros400 + "1", -0.0);
  EXPECT_FALSE(read("1" + zeros400 + "e-50").has_value());
  expectvalue("1" + std::string(308, '0'), 1e308);
  EXPECT_FALSE(read("1" + std::string(309, '0')).has_value());
  EXPECT_FALSE(read("9" + std::string(308, '0')).has_value());  // L is 309, still too large
  expectvalue("1" + zeros400 + "e-450", 1e-50);
  expectvalue("0." + zeros400 + "1e450", 1e49);
  expectvalue("0." + std::string(322, '0') + "5", 5e-323);  // L = -322
  expectvalue("0." + std::string(323, '0') + "9", 0x2p-1074);  // L = -323
  expectvalue("0." + std::string(323, '0') + "3", 0x1p-1074);
  expectvalue("0." + std::string(323, '0') + "2", 0.0);
  expectvalue("0." + std::string(324, '0') + "9e1", 0x2p-1074);
  expectvalue("0." + std::string(324, '0') + "9", 0.0);        // L = -324
  // Any number of digits.
  const std::string zeros400k(400000, '0');
  expectvalue("1" + zeros400k + "e-400000", 1.0);
  expectvalue("0." + zeros400k + "15e400001", 1.5);
  expectvalue("3" + zeros400k + "7e-400001", 3.0);  // 7 only marks the dropped digits
  // An exponent of seven digits is out of range by its sign alone, whatever
  // the significand: the rule for such exponents, not the magnitude.
  expectvalue("1" + std::string(1000001, '0') + "e-1000000", 0.0);
  EXPECT_FALSE(read("0." + std::string(1000000, '0') + "1e1000000").has_value());
}

TEST_F(Textreal, SubnormalResultsAreWhole) {
  // Under flush-to-zero every one of these would be lost if the conversion
  // used the floating-point unit on a subnormal value.
  const double subnormals[] = {0x1p-1074, 0x3p-1074, 0x0.fffffffffffffp-1022,
                               0x0.8000000000001p-1022, 0x1.23456789abcdp-1060};
  for (double v : subnormals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    expectvalue(text, v);
    std::snprintf(text, sizeof text, "-%.17g", v);
    expectvalue(text, -v);
  }
  // Around half the smallest subnormal and the point halfway between the
  // first two subnormals, cut to 38 digits (below) and raised (above).
  const std::string half = exactdecimal(0x1p-1075L), threehalves = exactdecimal(0x3p-1075L);
  expectvalue(cut(half, 38), 0.0);
  expectvalue("-" + cut(half, 38), -0.0);
  expectvalue(raised(cut(half, 38)), 0x1p-1074);
  expectvalue(appended(cut(half, 38), "000001"), 0.0);
  expectvalue(cut(threehalves, 38), 0x1p-1074);
  expectvalue(raised(cut(threehalves, 38)), 0x2p-1074);  // near enough for the exact path
  expectvalue(cut(exactdecimal(0x1.fffffffffffffp-1023L), 38), 0x0.fffffffffffffp-1022);
  expectvalue(raised(cut(exactdecimal(0x1.fffffffffffffp-1023L), 38)), DBL_MIN);
}

// The last resort for values next to a halfway point is std::from_chars; it
// must round subnormal results in integers too, untouched by the mode.
TEST_F(Textreal, FromCharsIgnoresFlushToZero) {
  ASSERT_EQ(_mm_getcsr() & cellreport::fpmode::runmode, cellreport::fpmode::runmode);
  const struct {
    std::string text;
    double expected;
  } cases[] = {
      {"4.9406564584124654e-324", 0x1p-1074},
      {"1e-310", 1e-310},
      {"2.2250738585072009e-308", 0x0.fffffffffffffp-1022},
      {appended(cut(exactdecimal(0x3p-1075L), 38), std::string(800, '0') + "1"), 0x1p-1074},
      {appended(raised(cut(exactdecimal(0x3p-1075L), 38)), std::string(800, '0') + "1"), 0x2p-1074},
      {exactdecimal(0x5p-1075L), 0x2p-1074},  // a tie, to even
      {exactdecimal(0x7p-1075L), 0x4p-1074},
  };
  for (const auto &c : cases) {
    double v = 0;
    auto [end, error] = std::from_chars(c.text.data(), c.text.data() + c.text.size(), v);
    EXPECT_EQ(error, std::errc()) << c.text;
    EXPECT_EQ(end, c.text.data() + c.text.size());
    EXPECT_EQ(bits(v), bits(c.expected)) << c.text;
  }
}

TEST_F(Textreal, ThirtyEightDigitsCount) {
  // Two texts equal in their first 38 significant digits that both go on
  // with some nonzero digit give the same double.
  const std::string first38 = "1.2345678901234567890123456789012345678";
  const char *rests[] = {"1", "9", "000000000000000000001", "99999999999999999999",
                         "50000000000000000000000"};
  const double expected = *read(first38 + "5");  // strictly inside the interval
  for (const char *rest : rests) {
    expectvalue(first38 + rest, expected);
    expectvalue("0.000" + std::string(first38).erase(1, 1) + rest + "e4", expected);
  }
  // Where the 38 digits are a halfway point, the mark of a dropped nonzero
  // digit lifts the value above it: exact product, then inexact power.
  expectvalue("9007199254740993.0000000000000000000000001", 9007199254740994.0);
  expectvalue("9007199254740992.99999999999999999999999999", 9007199254740992.0);
  expectvalue("4503599627370496.50000000000000000000001", 4503599627370497.0);
  expectvalue("4503599627370496.49999999999999999999999999", 4503599627370496.0);
  expectvalue("4503599627370496.50000000000000000000000000", 4503599627370496.0);
  // Only the mark of the dropped digits counts, not their value: the exact
  // text of half the smallest subnormal, and of the point halfway between the
  // first two subnormals, even with more digits added, reads as its first 38
  // digits (below the point) with a nonzero remainder.
  expectvalue(exactdecimal(0x1p-1075L), 0.0);
  expectvalue(appended(exactdecimal(0x1p-1075L), "1"), 0.0);
  expectvalue(exactdecimal(0x3p-1075L), 0x1p-1074);
}

// At a point halfway between two doubles of more than 38 digits, its first
// 38 digits with any nonzero digit after them read as just above those 38
// digits: below the point, so the lower double, even where the point's 39th
// digit is 0 (a mark put at the 39th digit would then lie above the point).
// Raised in the 38th digit they read as the upper double.
TEST_F(Textreal, MarkOfDroppedDigitsStaysBelowTheHalfwayPoint) {
  std::mt19937_64 random(1075);
  int zero39 = 0;
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t low = random() & 0x000FFFFFFFFFFFFF;
    std::uint64_t exponent = i % 3 == 0 ? 0 : random() % 2046;  // subnormals too
    double a = std::bit_cast<double>(low | exponent << 52), b = std::nextafter(a, inf);
    if (a == 0) continue;
    const std::string half = exactdecimal((static_cast<long double>(a) + b) / 2);
    std::size_t digits = half.find('e') - 1;  // "d." and the fraction
    if (digits <= 38) continue;
    if (half[39] == '0') ++zero39;
    for (const char *more : {"1", "9", "0000000000000000000000000000001"}) {
      expectvalue(appended(cut(half, 38), more), a);
      expectvalue("-" + appended(cut(half, 38), more), -a);
    }
    expectvalue(raised(cut(half, 38)), b);
  }
  EXPECT_GT(zero39, 100);
}

// ---- against strtod ------------------------------------------------------

// Where a text comes from, for the counts.
enum class origin { random, roundtrip, halfwayexact, halfwaycut, edge, count };
const char *const originnames[] = {"random digits", "round trips", "exact halfway points",
                                   "cut halfway points", "edges"};

struct sample {
  std::string text;      // for strtod: [-]digits[.digits][e[+-]digits]
  std::string variant;   // the same number in another form that textreal takes
  origin from;
};

// The significand digits and the decimal exponent of a strtod-form text.
struct decimaldigits {
  bool negative = false;
  std::string digits;    // significant digits: no leading zeros
  long long exponent = 0;  // value = digits * 10^exponent
};

decimaldigits split(const std::string &text) {
  decimaldigits d;
  std::size_t i = 0;
  if (text[i] == '-' || text[i] == '+') d.negative = text[i++] == '-';
  long long afterpoint = 0;
  bool point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    if (point) ++afterpoint;
    if (d.digits.empty() && text[i] == '0') continue;
    d.digits += text[i];
  }
  long long written = i < text.size() ? std::stoll(text.substr(i + 1)) : 0;
  d.exponent = written - afterpoint;
  return d;
}

// The text as the 38-digit rule reads it, in strtod form.
std::string asruleread(const std::string &text) {
  decimaldigits d = split(text);
  if (d.digits.size() <= 38) return text;
  bool dropped = d.digits.find_first_not_of('0', 38) != std::string::npos;
  long long exponent = d.exponent + static_cast<long long>(d.digits.size()) - 38;
  std::string digits = d.digits.substr(0, 38);
  if (dropped) {
    digits += std::string(800 - 38, '0') + "1";
    exponent -= 801 - 38;
  }
  return (d.negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

struct reference {
  bool overflow;
  std::uint64_t bits;
};

reference strtodof(const std::string &text) {
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);
  bool overflow = errno == ERANGE && std::isinf(v);
  return {overflow, std::bit_cast<std::uint64_t>(v)};
}

// ---- generators -----------------------------------------------------------

class generator {
 public:
  explicit generator(std::uint64_t seed) : random(seed) {}

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  bool chance(int percent) { return uniform(0, 99) < percent; }

  std::string digits(int n) {
    std::string s;
    s += static_cast<char>('1' + uniform(0, 8));
    for (int i = 1; i < n; ++i) s += static_cast<char>('0' + uniform(0, 9));
    return s;
  }

  // A text of the significant digits `d` whose value lies in [10^(l-1), 10^l),
  // laid out in one of several ways.
  std::string layout(const std::string &d, long long l, bool negative) {
    int n = static_cast<int>(d.size());
    int before = uniform(0, n);  // digits before the point
    int zeros = before == 0 && chance(30) ? uniform(1, 6) : 0;
    std::string text = negative ? "-" : (chance(10) ? "+" : "");
    if (before == 0 && chance(50)) text += "0";
    if (chance(5)) text += "000";
    if (before == 0) text += "." + std::string(static_cast<std::size_t>(zeros), '0');
    text += d.substr(0, static_cast<std::size_t>(before));
    if (before > 0 && (before < n || chance(20))) text += ".";
    text += d.substr(static_cast<std::size_t>(before));
    long long exponent = l - before + zeros;
    if (exponent != 0 || chance(30)) {
      text += chance(50) ? "e" : "E";
      if (exponent >= 0 && chance(50)) text += "+";
      if (exponent < 0) text += "-";
      if (chance(10)) text += "00";
      text += std::to_string(std::llabs(exponent));
    }
    return text;
  }

  // Random digits, 1 to `most` of them, anywhere from below the smallest
  // subnormal to above the largest double.
  std::string randomnumber(int most) {
    int n = uniform(1, most);
    long long l;
    switch (uniform(0, 4)) {
      case 0: l = uniform(-326, 311); break;
      case 1: l = uniform(-30, 30); break;        // the usual magnitudes
      case 2: l = uniform(-326, -305); break;     // subnormals and below
      case 3: l = uniform(305, 310); break;       // the overflow edge
      default: l = uniform(-5, 5); break;
    }
    return layout(digits(n), l, chance(50));
  }

  double randomdouble() {
    std::uint64_t b = random() & 0x7FFFFFFFFFFFFFFF;
    switch (uniform(0, 3)) {
      case 0: b &= 0x000FFFFFFFFFFFFF; break;  // subnormal
      case 1: b = (b & 0x000FFFFFFFFFFFFF) | (std::uint64_t(uniform(1000, 1100)) << 52); break;
      default: break;
    }
    double v = std::bit_cast<double>(b);
    return std::isfinite(v) && v != 0 ? v : 1.0;
  }

  std::mt19937_64 random;
};

std::string printed(const char *format, int precision, long double v) {
  static std::vector<char> buffer(1400);
  int n = std::snprintf(buffer.data(), buffer.size(), format, precision, v);
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Another form of the same number for textreal: exponent letter D or Q in
// either case, or the exponent's sign alone.
std::string variantof(const std::string &text, generator &g) {
  std::size_t e = text.find_first_of("eE");
  if (e == std::string::npos || g.chance(40)) return text;
  std::string v = text;
  int form = g.uniform(0, 4);
  if (form == 4) {
    char next = v[e + 1];
    if (next == '+' || next == '-') return v.erase(e, 1);
    return v.insert(e + 1, "+").erase(e, 1);
  }
  v[e] = "dDqQ"[form];
  return v;
}

std::vector<sample> makesamples() {
  generator g(20261220);
  std::vector<sample> samples;
  origin from = origin::random;
  auto add = [&](std::string t) { samples.push_back({std::move(t), "", from}); };

  for (int i = 0; i < 700000; ++i) add(g.randomnumber(i % 4 == 0 ? 40 : 20));
  for (int i = 0; i < 60000; ++i) add(g.randomnumber(60));

  // Round trips and near misses of random doubles.
  from = origin::roundtrip;
  for (int i = 0; i < 100000; ++i) {
    double v = g.randomdouble();
    char buffer[64];
    add(std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr));
    add(printed("%.*Le", g.uniform(0, 39), v));
  }

  // Points halfway between neighbouring doubles: exact (long texts, up to
  // 768 digits), and cut to 17..40 digits, below and above.
  for (int i = 0; i < 60000; ++i) {
    double a = g.randomdouble();
    if (i % 3 == 0) a = std::ldexp(1.0 + g.uniform(0, 1 << 30) / double(1 << 30), g.uniform(22, 126));
    double b = std::nextafter(a, inf);
    long double half = (static_cast<long double>(a) + b) / 2;
    std::string exact = exactdecimal(half);
    from = origin::halfwayexact;
    if (i % 4 == 0) add(exact);
    from = origin::halfwaycut;
    std::string rounded = printed("%.*Le", g.uniform(16, 39), half);
    add(rounded);
    decimaldigits d = split(exact);
    if (d.digits.size() > 38) add(rounded.substr(0, rounded.find('e')) + "0000000000000000000000001" +
                                  rounded.substr(rounded.find('e')));
  }

  // The largest double and the point halfway above it.
  from = origin::edge;
  for (int i = 0; i < 20000; ++i) {
    std::string head = i % 2 ? "1.797693134862315" : "1.7976931348623157";
    add(head + g.digits(g.uniform(1, 25)).substr(g.uniform(0, 1)) + "e308");
    add(g.layout("17976931348623157" + g.digits(g.uniform(1, 30)), 309, g.chance(50)));
  }
  add(exactdecimal(0x1.fffffffffffff8p1023L));
  add(exactdecimal(0x1.fffffffffffff7p1023L));
  add(exactdecimal(0x1.fffffffffffff9p1023L));

  // The smallest normal and the subnormals near it and near zero.
  for (int i = 0; i < 20000; ++i) {
    add(g.layout("22250738585072" + g.digits(g.uniform(1, 26)), -307, false));
    add(g.layout(g.digits(g.uniform(1, 40)), g.uniform(-324, -322), g.chance(50)));
  }

  for (auto &s : samples) s.variant = variantof(s.text, g);
  return samples;
}

TEST_F(Textreal, AgreesWithStrtod) {
  const std::vector<sample> samples = makesamples();
  ASSERT_GE(samples.size(), 1000000u);

  std::size_t mismatches = 0, long_ones = 0, rejections = 0, shown = 0;
  std::size_t corners[static_cast<int>(origin::count)] = {}, total[static_cast<int>(origin::count)] = {};
  constexpr std::size_t batch = 4096;
  std::vector<reference> references(batch), whole(batch);
  std::vector<double> values(batch);
  std::vector<char> accepted(batch);
  for (std::size_t start = 0; start < samples.size(); start += batch) {
    std::size_t end = std::min(samples.size(), start + batch);
    {
      const cellreport::fpmode::scopedmode defaultmode(0, cellreport::fpmode::runmode);
      for (std::size_t i = start; i < end; ++i) {
        whole[i - start] = strtodof(samples[i].text);
        const std::string ruled = asruleread(samples[i].text);
        references[i - start] = ruled == samples[i].text ? whole[i - start] : strtodof(ruled);
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      const std::string &t = samples[i].variant;
      accepted[i - start] = cellreport::textreal(t.data(), t.size(), values[i - start]);
    }

    for (std::size_t i = start; i < end; ++i) {
      const reference &r = references[i - start], &w = whole[i - start];
      bool ok = accepted[i - start];
      std::uint64_t got = std::bit_cast<std::uint64_t>(values[i - start]);
      bool agrees = r.overflow ? !ok : ok && got == r.bits;
      if (!ok) ++rejections;
      const int from = static_cast<int>(samples[i].from);
      ++total[from];
      if (split(samples[i].text).digits.size() > 38) {
        ++long_ones;
        bool wholeagrees = w.overflow ? !ok : ok && got == w.bits;
        if (agrees && !wholeagrees) {
          if (corners[from]++ == 0)
            std::cout << "38-digit rule differs from the whole text: " << samples[i].text.substr(0, 60)
                      << "... gives " << std::hexfloat << values[i - start] << std::defaultfloat << "\n";
        }
      }
      if (!agrees) {
        ++mismatches;
        if (shown++ < 10)
          ADD_FAILURE() << samples[i].variant << ": textreal " << (ok ? "gave " : "rejected ")
                        << std::hexfloat << values[i - start] << ", strtod "
                        << (r.overflow ? "overflow" : "") << std::bit_cast<double>(r.bits);
      }
    }
  }
  std::cout << samples.size() << " texts, " << long_ones << " of more than 38 significant digits, "
            << rejections << " overflows. Where the 38-digit rule and the whole text round apart:\n";
  for (int k = 0; k < static_cast<int>(origin::count); ++k) {
    std::cout << "  " << originnames[k] << ": " << corners[k] << " of " << total[k] << "\n";
    RecordProperty(std::string("corners, ") + originnames[k], static_cast<int>(corners[k]));
  }
  EXPECT_EQ(corners[static_cast<int>(origin::random)], 0u);
  EXPECT_EQ(corners[static_cast<int>(origin::roundtrip)], 0u);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
