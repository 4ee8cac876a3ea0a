// textreal on the cases that its rules name: the value bit for bit, or the
// rejection. Every conversion runs with flush-to-zero and denormals-are-zero
// on, as in the tool.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fpmode.hpp"
#include "powersoften.hpp"
#include "textreal.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

class textreal : public ::testing::Test {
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

TEST_F(textreal, FormsOfNumbers) {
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

TEST_F(textreal, ZeroKeepsTheSign) {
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

TEST_F(textreal, WordsInAnyCase) {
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

TEST_F(textreal, Rejections) {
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

TEST_F(textreal, LargestDouble) {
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

TEST_F(textreal, RangeFollowsTheMagnitude) {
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

TEST_F(textreal, SubnormalResultsAreWhole) {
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
TEST_F(textreal, FromCharsIgnoresFlushToZero) {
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

TEST_F(textreal, ThirtyEightDigitsCount) {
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
TEST_F(textreal, MarkOfDroppedDigitsStaysBelowTheHalfwayPoint) {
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

// 10^q held to 128 bits: m * 2^e <= 10^q < (m + 1) * 2^e, checked in exact
// integer arithmetic.
struct bignumber {
  std::vector<std::uint32_t> word;  // least significant first
  explicit bignumber(unsigned __int128 v) {
    for (; v != 0; v >>= 32) word.push_back(static_cast<std::uint32_t>(v));
  }
  void multiply(std::uint32_t k) {
    std::uint64_t carry = 0;
    for (auto &w : word) {
      std::uint64_t t = std::uint64_t{w} * k + carry;
      w = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) word.push_back(static_cast<std::uint32_t>(carry));
  }
  void shiftleft(int n) {
    for (; n >= 32; n -= 32) word.insert(word.begin(), 0);
    if (n == 0) return;
    std::uint32_t carry = 0;
    for (auto &w : word) {
      std::uint32_t next = w >> (32 - n);
      w = (w << n) | carry;
      carry = next;
    }
    if (carry) word.push_back(carry);
  }
  friend bool operator<(bignumber a, bignumber b) {
    a.trim(), b.trim();
    if (a.word.size() != b.word.size()) return a.word.size() < b.word.size();
    for (std::size_t i = a.word.size(); i-- > 0;)
      if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
    return false;
  }
  void trim() {
    while (!word.empty() && word.back() == 0) word.pop_back();
  }
};

TEST(powersoften, TruncatedTo128Bits) {
  using namespace cellreport::powersoften;
  for (int q = first; q <= last; ++q) {
    const power &p = of(q);
    unsigned __int128 m = (static_cast<unsigned __int128>(p.high) << 64) | p.low;
    ASSERT_EQ(p.high >> 63, 1u) << q;
    bignumber low(m), high(m + 1), ten(1);  // compare m * 2^e, 10^q, (m+1) * 2^e
    for (int i = 0; i < std::abs(q); ++i) ten.multiply(10);
    if (q >= 0) {
      if (p.exponent >= 0) {
        low.shiftleft(p.exponent), high.shiftleft(p.exponent);
      } else {
        ten.shiftleft(-p.exponent);
      }
      EXPECT_FALSE(ten < low) << q;
      EXPECT_TRUE(ten < high) << q;
      bool exact = !(low < ten);
      EXPECT_EQ(exact, q <= exactlast) << q;
    } else {  // m * 10^j <= 2^-e < (m + 1) * 10^j
      ASSERT_LT(p.exponent, 0);
      bignumber two(1);
      two.shiftleft(-p.exponent);
      for (int i = 0; i < -q; ++i) low.multiply(10), high.multiply(10);
      EXPECT_TRUE(low < two) << q;  // never exact
      EXPECT_TRUE(two < high) << q;
    }
  }
}

}  // namespace
