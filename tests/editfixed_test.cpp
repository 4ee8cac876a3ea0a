// editfixed: the field of every kind of value, the exact width written, the
// processor mode's lack of influence, and no heap use for ordinary fields;
// then against an exact reference over a million generated doubles. The
// reference digits come from glibc's printf ("%.*f" rounds the exact binary
// value, ties to even); only the field layout is rebuilt here. The editor
// runs there with flush-to-zero and denormals-are-zero on, as in the tool.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "editfixed.hpp"
#include "fpmode.hpp"

using cellreport::editfixed;

namespace {

// Counts every global allocation of this test program.
int allocations = 0;

}  // namespace

// None inlined: gcc would meet malloc behind a new and free behind a delete
// of the same pointer and take the two for a mismatched pair.
[[gnu::noinline]] void *operator new(std::size_t size) {
  ++allocations;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void *operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Gives NaNs a chosen sign and payload, which a decimal literal cannot express.
double frombits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The field with a guard on each side, so a write outside it shows.
std::string edit(double value, int w, int d) {
  // Sixteen guard bytes stand before the field and sixteen after it. The field starts out filled
  // with the same byte, so a column that editfixed leaves unwritten shows up in the returned text
  // and fails the caller's comparison.
  std::string buffer(static_cast<std::size_t>(w) + 32, '\x7f');
  editfixed(value, w, d, buffer.data() + 16);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(buffer[i], '\x7f') << "written before the field";
    EXPECT_EQ(buffer[buffer.size() - 1 - i], '\x7f') << "written past the field";
  }
  return buffer.substr(16, static_cast<std::size_t>(w));
}

struct fieldcase {
  double value;
  int w;
  int d;
  // Must be exactly w characters long, leading blanks included, because edit returns all w
  // columns.
  const char *field;
};

// Rounded from the double's exact value, ties to even; asterisks for a value
// too wide; the words for not-a-number and the infinities; a leading zero only
// where there is room.
const fieldcase fields[] = {
    {0.0, 8, 3, "   0.000"},
    {-0.0, 8, 3, "   0.000"},
    {0.5, 8, 3, "   0.500"},
    {-0.5, 8, 3, "  -0.500"},
    {0.0004, 8, 3, "   0.000"},
    {-0.0004, 8, 3, "  -0.000"},
    {0.0005, 8, 3, "   0.001"},
    {-0.0005, 8, 3, "  -0.001"},
    {0.0015, 8, 3, "   0.002"},
    {0.0625, 8, 3, "   0.062"},
    {0.1875, 8, 3, "   0.188"},
    {1.5625, 8, 3, "   1.562"},
    {2.0625, 8, 3, "   2.062"},
    {-2.0625, 8, 3, "  -2.062"},
    {0.9995, 8, 3, "   1.000"},
    {4.0, 8, 3, "   4.000"},
    {5.196152422706632, 8, 3, "   5.196"},
    {90.00000432571122, 8, 3, "  90.000"},
    {120.00000576761495, 8, 3, " 120.000"},
    {1000.0, 8, 3, "1000.000"},
    {9999.999, 8, 3, "9999.999"},
    {9999.9994, 8, 3, "9999.999"},
    {9999.9995, 8, 3, "9999.999"},
    {9999.999500000002, 8, 3, "********"},
    {9999.9996, 8, 3, "********"},
    {10000.0, 8, 3, "********"},
    {1e10, 8, 3, "********"},
    {-100.0, 8, 3, "-100.000"},
    {-999.9994, 8, 3, "-999.999"},
    {-999.9994999999999, 8, 3, "-999.999"},
    {-999.9995, 8, 3, "********"},
    {-1000.0, 8, 3, "********"},
    {1e-300, 8, 3, "   0.000"},
    {-4.9e-324, 8, 3, "  -0.000"},
    {frombits(0x7ff8000000000000), 8, 3, "     NaN"},
    {frombits(0xfff8000000000000), 8, 3, "     NaN"},
    {frombits(0x7ff0000000000001), 8, 3, "     NaN"},
    {frombits(0xfff4000000abcdef), 8, 3, "     NaN"},
    {inf, 8, 3, "Infinity"},
    {-inf, 8, 3, "    -Inf"},
    // Other widths.
    {0.5, 4, 3, ".500"},
    {0.5, 5, 3, "0.500"},
    {-0.5, 5, 3, "-.500"},
    {-0.5, 4, 3, "****"},
    {0.4, 2, 0, "0."},
    {-0.4, 2, 0, "**"},
    {-0.4, 3, 0, "-0."},
    {12.5, 3, 0, "12."},
    {13.5, 3, 0, "14."},
    {inf, 7, 3, "    Inf"},
    {-inf, 9, 3, "-Infinity"},
    {-inf, 3, 3, "***"},
    {frombits(0x7ff8000000000000), 2, 3, "**"},
    // The word thresholds on both sides.
    {inf, 3, 0, "Inf"},
    {inf, 2, 0, "**"},
    {-inf, 4, 0, "-Inf"},
    {-inf, 8, 0, "    -Inf"},
    {frombits(0x7ff8000000000000), 3, 0, "NaN"},
    // The general conversion: many decimals, large integer parts, wide fields.
    {0.1, 30, 25, "   0.1000000000000000055511151"},
    {-0.1, 28, 26, "-.10000000000000000555111512"},
    {1e20, 24, 2, "100000000000000000000.00"},
    {1e21, 24, 2, "************************"},
    {9007199254740993.0, 20, 0, "   9007199254740992."},
    {2.5, 60, 40, "                  2.5000000000000000000000000000000000000000"},
};

TEST(Editfixed, FieldsOfEveryKindOfValue) {
  for (const fieldcase &c : fields) {
    EXPECT_EQ(edit(c.value, c.w, c.d), c.field)
        << "value " << std::bit_cast<std::uint64_t>(c.value) << " (bits), w " << c.w
        << ", d " << c.d;
  }
}

// Even the shortest number, "0." with no decimals, needs two columns, and the words need at least
// three.
TEST(Editfixed, OneColumnIsAlwaysAnAsterisk) {
  for (double v : {0.0, -0.0, 1.0, 7.0, -1.0, 0.4, inf, -inf, frombits(0x7ff8000000000001)}) {
    for (int d : {0, 1, 3}) EXPECT_EQ(edit(v, 1, d), "*") << v << " d " << d;
  }
}

// Flush-to-zero and denormals-are-zero, as the tool runs, change no text.
TEST(Editfixed, ProcessorModeChangesNothing) {
  const double values[] = {-4.9e-324, 4.9e-324, 2.2250738585072009e-308, -1e-310, 0.0625,
                           9999.9995, -999.9995, 0.1, 1e300};
  const int widths[][2] = {{8, 3}, {12, 5}, {40, 30}, {400, 0}, {400, 330}};
  for (const double v : values) {
    for (const auto &wd : widths) {
      const std::string plain = edit(v, wd[0], wd[1]);
      std::string flushed;
      {
        const cellreport::fpmode::scopedmode mode(cellreport::fpmode::runmode);
        flushed = edit(v, wd[0], wd[1]);
      }
      EXPECT_EQ(flushed, plain) << v << " w " << wd[0] << " d " << wd[1];
    }
  }
  EXPECT_EQ(edit(-1e-310, 400, 330).substr(400 - 333, 8), "-0.00000");
  EXPECT_EQ(edit(4.9e-324, 400, 330).substr(400 - 8), "04940656");
}

TEST(Editfixed, OrdinaryFieldsTakeNoHeap) {
  const double values[] = {0.0, -0.5, 0.1, 123.456, 9999.9995, 1e15, 1e19, 3.5e50, 1e300,
                           -4.9e-324, inf, frombits(0x7ff8000000000000)};
  const int widths[][2] = {{8, 3}, {1, 0}, {20, 19}, {40, 30}, {61, 62}, {61, 59}, {61, 0}};
  for (const double v : values) {
    for (const auto &wd : widths) {
      // A plain array as long as the widest w below; the string in edit could itself allocate and
      // spoil the count.
      char field[61];
      // Taken right before the call, since the test macros may allocate between rounds.
      const int before = allocations;
      editfixed(v, wd[0], wd[1], field);
      EXPECT_EQ(allocations, before) << v << " w " << wd[0] << " d " << wd[1];
    }
  }
}

// ---- against printf ------------------------------------------------------

std::string pad(const std::string &text, int w) {
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

std::string reference(double v, int w, int d) {
  if (std::isnan(v)) return pad("NaN", w);
  if (std::isinf(v)) {
    const std::string sign = std::signbit(v) ? "-" : "";
    const std::string longword = sign + "Infinity";
    return pad(static_cast<int>(longword.size()) <= w ? longword : sign + "Inf", w);
  }
  static std::vector<char> buffer(4096);
  const int length = std::snprintf(buffer.data(), buffer.size(), "%.*f", d, std::fabs(v));
  const std::string digits(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t point = d == 0 ? digits.size() : digits.find('.');
  const std::string intpart = digits.substr(0, point);
  const std::string fraction = d == 0 ? "" : digits.substr(point + 1);
  const bool negative = std::signbit(v) && v != 0;
  std::string text = negative ? "-" : "";
  if (intpart != "0") {
    text += intpart + "." + fraction;
  } else if (d == 0 || static_cast<int>(text.size()) + 2 + d <= w) {
    text += "0." + fraction;
  } else {
    text += "." + fraction;
  }
  return pad(text, w);
}

std::string edited(double v, int w, int d) {
  std::string field(static_cast<std::size_t>(w), '\x7f');
  const cellreport::fpmode::scopedmode mode(cellreport::fpmode::runmode);
  cellreport::editfixed(v, w, d, field.data());
  return field;
}

double nudged(double v, int ulps) {
  const double toward = ulps < 0 ? -inf : inf;
  for (int i = 0; i < std::abs(ulps); ++i) v = std::nextafter(v, toward);
  return v;
}

// Every value within `spread` ulps of v and of -v.
void sweep(std::vector<double> &values, double v, int spread) {
  double x = nudged(v, -spread);
  for (int k = -spread; k <= spread; ++k, x = std::nextafter(x, inf)) {
    values.push_back(x);
    values.push_back(-x);
  }
}

struct width {
  int w;
  int d;
};

void PrintTo(const width &f, std::ostream *os) { *os << "w " << f.w << " d " << f.d; }

const width everyday[] = {{8, 3}, {12, 5}, {4, 3}, {5, 3}, {3, 0}, {25, 17}, {40, 30}, {24, 0}};

std::vector<double> generated() {
  std::vector<double> values;
  std::mt19937_64 random(20261220);
  auto bits = [&] { return random(); };
  auto sign = [&] { return (random() & 1) != 0 ? -1.0 : 1.0; };

  // Any bit pattern at all: huge, tiny, NaNs with payloads.
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(bits()));
  // Lengths and angles as a cell gives them, and the field's edges.
  std::uniform_real_distribution<double> plain(-12000.0, 12000.0);
  for (int i = 0; i < 200000; ++i) values.push_back(plain(random));
  // Magnitudes from 1e-8 to 1e25.
  std::uniform_real_distribution<double> exponent(-8.0, 25.0);
  for (int i = 0; i < 150000; ++i) values.push_back(sign() * std::pow(10.0, exponent(random)));
  // Near k·10^-d, the rounding boundaries of each decimal count, a few ulps either way.
  for (int d : {0, 3, 5, 17, 30}) {
    std::uniform_int_distribution<long long> k(0, 20000000);
    for (int i = 0; i < 50000; ++i) {
      const double base = static_cast<double>(k(random)) / std::pow(10.0, d);
      const double halfway = base + 0.5 / std::pow(10.0, d);
      values.push_back(sign() * nudged(halfway, static_cast<int>(random() % 9) - 4));
    }
  }
  // Dyadic values: exact ties where the denominator is 2^(d+1); with wide
  // numerators also ties whose scaled value exceeds 64 bits.
  for (int i = 0; i < 100000; ++i) {
    const int numeratorbits = i % 2 == 0 ? 24 : 53;
    const double odd = static_cast<double>((random() >> (64 - numeratorbits)) | 1);
    values.push_back(sign() * std::ldexp(odd, -static_cast<int>(random() % 40)));
  }
  // Subnormals, both signs.
  for (int i = 0; i < 50000; ++i) {
    values.push_back(std::bit_cast<double>(bits() & 0x800fffffffffffffull));
  }
  // Where a field grows by one column: 10^p - 0.5·10^-d, and where a value
  // starts rounding away from zero: 0.5·10^-d.
  for (const width &f : everyday) {
    for (int p = 0; p <= f.w; ++p) {
      sweep(values, std::pow(10.0, p) - 0.5 / std::pow(10.0, f.d), 64);
    }
    sweep(values, 0.5 / std::pow(10.0, f.d), 64);
  }
  sweep(values, 9999.9995, 1000);
  sweep(values, 999.9995, 1000);
  sweep(values, 0.9995, 1000);
  // Specials and extremes.
  for (double v : {0.0, inf, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                   std::nextafter(std::numeric_limits<double>::min(), 0.0), 1.0, 0.5, 9999.999,
                   1e16, 18446744073709551616.0, 1.8446744073709550e19}) {
    values.push_back(v);
    values.push_back(-v);
  }
  for (std::uint64_t nan : {0x7ff8000000000000ull, 0x7ff0000000000001ull, 0x7fffffffffffffffull,
                            0xfff8000000000000ull, 0xfff0000000000001ull}) {
    values.push_back(std::bit_cast<double>(nan));
  }
  return values;
}

const std::vector<double> &values() {
  static const std::vector<double> all = generated();
  return all;
}

void expectreference(const std::vector<double> &values, const width &f) {
  long mismatches = 0;
  for (const double v : values) {
    const std::string expected = reference(v, f.w, f.d);
    const std::string got = edited(v, f.w, f.d);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "w " << f.w << " d " << f.d << ", value bits " << std::hex
                    << std::bit_cast<std::uint64_t>(v) << std::dec << " ("
                    << std::to_string(v) << "): got \"" << got << "\", want \"" << expected
                    << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0) << "w " << f.w << " d " << f.d << " over " << values.size()
                           << " values";
}

class EverydayWidths : public testing::TestWithParam<width> {};

TEST_P(EverydayWidths, MatchTheReference) { expectreference(values(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Editfixed, EverydayWidths, testing::ValuesIn(everyday),
                         [](const testing::TestParamInfo<width> &info) {
                           return "w" + std::to_string(info.param.w) + "d" +
                                  std::to_string(info.param.d);
                         });

// Fields too wide for the fixed work area; a sample is enough.
TEST(Editfixed, WideFieldsMatchTheReference) {
  std::vector<double> sample;
  for (std::size_t i = 0; i < values().size(); i += 97) sample.push_back(values()[i]);
  for (const width &f : {width{130, 100}, width{400, 0}, width{400, 330}, width{127, 3}}) {
    expectreference(sample, f);
  }
}

}  // namespace
