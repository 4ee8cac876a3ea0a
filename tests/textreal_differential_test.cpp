// textreal against glibc strtod (correctly rounded, ties to even) over more
// than a million generated number texts: random significands of 1 to 60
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
// strtod runs in the default floating-point mode, textreal with flush-to-zero
// and denormals-are-zero on, as in the tool.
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
#include <random>
#include <string>
#include <vector>

#include "fpmode.hpp"
#include "textreal.hpp"

namespace {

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

// The exact decimal text of a long double, trailing zeros dropped.
std::string exacttext(long double v) {
  std::string text = printed("%.*Le", 800, v);  // halfway points have at most 768 digits
  std::size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  digits.erase(digits.find_last_not_of('0') + 1);
  if (digits.back() == '.') digits.pop_back();
  return digits + text.substr(e);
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
    double b = std::nextafter(a, INFINITY);
    long double half = (static_cast<long double>(a) + b) / 2;
    std::string exact = exacttext(half);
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
  add(exacttext(0x1.fffffffffffff8p1023L));
  add(exacttext(0x1.fffffffffffff7p1023L));
  add(exacttext(0x1.fffffffffffff9p1023L));

  // The smallest normal and the subnormals near it and near zero.
  for (int i = 0; i < 20000; ++i) {
    add(g.layout("22250738585072" + g.digits(g.uniform(1, 26)), -307, false));
    add(g.layout(g.digits(g.uniform(1, 40)), g.uniform(-324, -322), g.chance(50)));
  }

  for (auto &s : samples) s.variant = variantof(s.text, g);
  return samples;
}

TEST(textreal, AgreesWithStrtod) {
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
    for (std::size_t i = start; i < end; ++i) {
      whole[i - start] = strtodof(samples[i].text);
      const std::string ruled = asruleread(samples[i].text);
      references[i - start] = ruled == samples[i].text ? whole[i - start] : strtodof(ruled);
    }
    {
      const cellreport::fpmode::scopedmode mode(cellreport::fpmode::runmode);
      for (std::size_t i = start; i < end; ++i) {
        const std::string &t = samples[i].variant;
        accepted[i - start] = cellreport::textreal(t.data(), t.size(), values[i - start]);
      }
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
