// editfixed against an exact reference over a million generated doubles.
// The reference digits come from glibc's printf ("%.*f" rounds the exact
// binary value, ties to even); only the field layout is rebuilt here. The
// editor runs with flush-to-zero and denormals-are-zero on, as in the tool.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "editfixed.hpp"
#include "fpmode.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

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


class EditfixedDifferential : public testing::TestWithParam<width> {};

TEST_P(EditfixedDifferential, MatchesTheReference) { expectreference(values(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fields, EditfixedDifferential, testing::ValuesIn(everyday),
                         [](const testing::TestParamInfo<width> &info) {
                           return "w" + std::to_string(info.param.w) + "d" +
                                  std::to_string(info.param.d);
                         });

// Fields too wide for the fixed work area; a sample is enough.
TEST(EditfixedDifferentialWide, MatchesTheReference) {
  std::vector<double> sample;
  for (std::size_t i = 0; i < values().size(); i += 97) sample.push_back(values()[i]);
  for (const width &f : {width{130, 100}, width{400, 0}, width{400, 330}, width{127, 3}}) {
    expectreference(sample, f);
  }
}

}  // namespace
