// editfixed: the field of every kind of value, the exact width written, the processor
// mode's lack of influence, and no heap use for ordinary fields.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "editfixed.hpp"
#include "fpmode.hpp"

using cellreport::editfixed;

namespace {

// Counts every global allocation of this test program.
int allocations = 0;

}  // namespace

void *operator new(std::size_t size) {
  ++allocations;
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

double frombits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The field with a guard on each side, so a write outside it shows.
std::string edit(double value, int w, int d) {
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
      char field[61];
      const int before = allocations;
      editfixed(v, wd[0], wd[1], field);
      EXPECT_EQ(allocations, before) << v << " w " << wd[0] << " d " << wd[1];
    }
  }
}

}  // namespace
