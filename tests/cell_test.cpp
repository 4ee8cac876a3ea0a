// Cell geometry, bit for bit, with the processor in the tool's mode
// (flush-to-zero and denormals-are-zero on).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "cell.hpp"
#include "editfixed.hpp"
#include "fpmode.hpp"

using namespace cellreport;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A quarter turn converted with the divisor checked below, which is slightly less than π, so the
// result lies about 4.3e-6 above 90.
constexpr double rightangle = 90.00000432571122;

// The divisor the angles are converted with: 3.1415926 in single precision.
static_assert(std::bit_cast<std::uint64_t>(3.1415925025939941) == 0x400921FB40000000);
static_assert(static_cast<double>(3.1415926f) == 3.1415925025939941);

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Equal bit patterns, or both not-a-number.
testing::AssertionResult same(double got, double want) {
  // Comparing bits tells 0.0 from -0.0 and, with denormals-are-zero on, a subnormal from zero,
  // where == would call both pairs equal. One not-a-number passes for another, whatever its sign
  // or payload.
  if (std::isnan(want) ? std::isnan(got) : bits(got) == bits(want)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << std::hexfloat << got << " (bits " << std::hex
                                     << bits(got) << "), want " << want << " (bits "
                                     << bits(want) << ")";
}

struct cell {
  double lattlen[3];
  double alpha, beta, gamma;
};

cell computed(const double (&rows)[3][3], double scaling) {
  cell c{};
  cellgeometry(rows, scaling, c.lattlen, c.alpha, c.beta, c.gamma);
  return c;
}

std::string written(double v) {
  char field[8];
  editfixed(v, 8, 3, field);
  // field has no room for a terminator, so the length is given.
  return std::string(field, 8);
}

class Cell : public testing::Test {
 protected:
  void expectcell(const cell &c, const double (&lattlen)[3], double alpha, double beta,
                  double gamma) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(c.lattlen[i], lattlen[i])) << "lattlen " << i;
    EXPECT_TRUE(same(c.alpha, alpha)) << "alpha";
    EXPECT_TRUE(same(c.beta, beta)) << "beta";
    EXPECT_TRUE(same(c.gamma, gamma)) << "gamma";
  }

  // GoogleTest builds a new fixture for each test, so the mode is set before the body runs; a
  // plain TEST would run without it.
  const fpmode::scopedmode mode{fpmode::runmode};
};

const double cubic[3][3] = {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}};
// 2.598076211 is 1.5·√3 cut to nine decimals, so the second row's length comes out just under 3.
const double hexagonal[3][3] = {{3, 0, 0}, {-1.5, 2.598076211, 0}, {0, 0, 5}};
const double triclinic[3][3] = {{5.1, 0, 0}, {1.3, 6.2, 0}, {-0.9, 1.7, 7.4}};

TEST_F(Cell, Cubic) {
  const cell c = computed(cubic, 1);
  expectcell(c, {4, 4, 4}, rightangle, rightangle, rightangle);
  EXPECT_EQ(written(c.lattlen[0]), "   4.000");
  EXPECT_EQ(written(c.alpha), "  90.000");
}

TEST_F(Cell, Hexagonal) {
  const cell c = computed(hexagonal, 1);
  expectcell(c, {3, 2.9999999996940194, 5}, rightangle, rightangle, 120.00000577098888);
  EXPECT_EQ(written(c.lattlen[1]), "   3.000");
  EXPECT_EQ(written(c.gamma), " 120.000");
}

TEST_F(Cell, TriclinicAndItsScalings) {
  const double alpha = 78.84563392704003, beta = 96.75995917775046, gamma = 78.15792764121232;
  const cell c = computed(triclinic, 1);
  expectcell(c, {5.1, 6.334824385884742, 7.6459139414461115}, alpha, beta, gamma);
  const char *texts[] = {"   5.100", "   6.335", "   7.646", "  78.846", "  96.760", "  78.158"};
  const double values[] = {c.lattlen[0], c.lattlen[1], c.lattlen[2], c.alpha, c.beta, c.gamma};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(written(values[i]), texts[i]) << i;

  expectcell(computed(triclinic, 2), {10.2, 12.669648771769484, 15.291827882892223}, alpha,
             beta, gamma);
  // The lengths take the sign of the scaling. In each cosine s² and the product of two negative
  // lengths are both positive, so the angles stay the same to the bit.
  const cell negative = computed(triclinic, -1);
  expectcell(negative, {-5.1, -6.334824385884742, -7.6459139414461115}, alpha, beta, gamma);
  EXPECT_EQ(written(negative.lattlen[0]), "  -5.100");
  EXPECT_EQ(written(negative.lattlen[1]), "  -6.335");
  EXPECT_EQ(written(negative.lattlen[2]), "  -7.646");
}

// The single-precision divisor shows in gamma: double π would give 9.274.
TEST_F(Cell, DivisorShowsInTheText) {
  // The first two rows have the dot product 15 and the lengths √21 and √11, so gamma is
  // acos(15/√231), about 9.2744998 with π. The smaller divisor adds some 4.5e-7, enough to cross
  // 9.2745 and round up.
  const double rows[3][3] = {{4, 2, 1}, {3, 1, 1}, {0, 0, 5}};
  const cell c = computed(rows, 1);
  expectcell(c, {4.58257569495584, 3.3166247903554, 5}, 72.4516028684821, 77.39562107152182,
             9.274500252461843);
  EXPECT_EQ(written(c.alpha), "  72.452");
  EXPECT_EQ(written(c.beta), "  77.396");
  EXPECT_EQ(written(c.gamma), "   9.275");
}

TEST_F(Cell, StraightAngles) {
  // With lengths of exactly 1 the cosine is exactly -1 here and 1 for the parallel rows, so
  // rounding cannot push it out of range.
  const double opposite[3][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 4}};
  EXPECT_TRUE(same(computed(opposite, 1).gamma, 180.00000865142243));
  const double parallel[3][3] = {{1, 0, 0}, {1, 0, 0}, {0, 0, 4}};
  EXPECT_TRUE(same(computed(parallel, 1).gamma, 0.0));
}

TEST_F(Cell, DegenerateCells) {
  // Alpha lies between the second and third rows and survives; beta and gamma both involve the
  // first row and divide 0 by 0.
  const double zerorow[3][3] = {{0, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  expectcell(computed(zerorow, 1), {0, 4, 4}, rightangle, nan, nan);
  expectcell(computed(cubic, 0), {0, 0, 0}, nan, nan, nan);
  expectcell(computed(cubic, nan), {nan, nan, nan}, nan, nan, nan);

  // A cosine that rounding pushes past 1 gives no angle at all.
  const double parallel[3][3] = {{1, 1, 1}, {1, 1, 1}, {0, 0, 4}};
  // √3 rounded and then squared gives 2.9999999999999996, and 3 over that is 1.0000000000000002,
  // outside the domain of acos.
  expectcell(computed(parallel, 1), {1.7320508075688772, 1.7320508075688772, 4},
             54.73561294802805, 54.73561294802805, nan);

  // The dot products with the first row contain inf·0, which is not-a-number, so beta and gamma
  // are lost while the length stays infinite.
  const double infinite[3][3] = {{inf, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  expectcell(computed(infinite, 1), {inf, 4, 4}, rightangle, nan, nan);
}

// 1e-154 squared is 1e-308, below the smallest normal double of about 2.2e-308, while the product
// of two lengths, 9e-308, is still normal: the cosine becomes 0 and even the 120-degree angle
// turns into a right one. 1e155 squared passes the largest double, about 1.8e308, and inf/inf or
// 0·inf gives no angle.
TEST_F(Cell, ScalingAtTheEdgesOfTheRange) {
  // s² is flushed to zero: every numerator is zero, gamma included.
  expectcell(computed(hexagonal, 1e-154), {3e-154, 2.9999999996940195e-154, 4.9999999999999995e-154},
             rightangle, rightangle, rightangle);
  EXPECT_EQ(written(3e-154), "   0.000");
  // s² overflows.
  expectcell(computed(hexagonal, 1e155), {3e+155, 2.9999999996940196e+155, 5e+155}, nan, nan,
             nan);
}

TEST_F(Cell, VectorRoutines) {
  const double a[3] = {3, 4, 12};
  double getmodel = 0;
  getmod(a, getmodel);
  EXPECT_TRUE(same(getmodel, 13));

  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  double z[3];
  cross(x, y, z);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(z[i], i == 2 ? 1 : 0)) << i;
  const double p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
  cross(p, q, z);
  EXPECT_TRUE(same(z[0], -3));
  EXPECT_TRUE(same(z[1], 6));
  EXPECT_TRUE(same(z[2], -3));

  double area = 0;
  trapz(1, 3, 0.5, area);
  EXPECT_TRUE(same(area, 1));
}

// A fused multiply-add would keep the low bits of one product: a·a − a·a
// would come out as ±2^-60 instead of 0.
TEST_F(Cell, ProductsAreRoundedOneByOne) {
  // a·a is exactly 1 + 2^-29 + 2^-60. Doubles just above 1 are 2^-52 apart, so rounding drops the
  // last term from both products and they cancel.
  const double a = 1 + std::ldexp(1.0, -30);
  const double x[3] = {0, a, a}, y[3] = {0, a, a};
  double z[3];
  cross(x, y, z);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same(z[i], 0)) << i;
}

}  // namespace
