#include "cell.hpp"

#include <cmath>

namespace cellreport {

namespace {

// The divisor of the conversion to degrees: the single-precision value nearest
// to 3.1415926, widened (bit pattern 400921FB40000000). It is not pi: the
// angles come out 4.8e-8 of themselves above the exact conversion.
constexpr double degreedivisor = 3.1415925025939941;

double dot(const double a[3], const double b[3]) {
  return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

// The divisor lies just below pi, so a zero cosine gives about 90.000004, not 90.
double degrees(double cosine) { return (std::acos(cosine) * 180.0) / degreedivisor; }

}  // namespace

void getmod(const double a[3], double &getmodel) { getmodel = std::sqrt(dot(a, a)); }

// z must not overlap x or y, which are still read after z[0] is stored.
void cross(const double x[3], const double y[3], double z[3]) {
  z[0] = x[1] * y[2] - x[2] * y[1];
  z[1] = x[2] * y[0] - x[0] * y[2];
  z[2] = x[0] * y[1] - x[1] * y[0];
}

void trapz(double a, double b, double step, double &area) { area = ((a + b) * step) * 0.5; }

void cellgeometry(const double realvector[3][3], double scaling, double lattlen[3],
                  double &alpha, double &beta, double &gamma) {
  for (int i = 0; i < 3; ++i) {
    double length;
    getmod(realvector[i], length);
    lattlen[i] = length * scaling;
  }
  // Squared because both lengths in each divisor below already carry the scaling.
  const double s2 = scaling * scaling;
  // Rows (1, 5, 0) and (-1, 2, 6) at scaling 1.5 give 20.25 / 73.46, about 74 degrees.
  alpha = degrees((dot(realvector[1], realvector[2]) * s2) / (lattlen[1] * lattlen[2]));
  beta = degrees((dot(realvector[0], realvector[2]) * s2) / (lattlen[2] * lattlen[0]));
  gamma = degrees((s2 * dot(realvector[0], realvector[1])) / (lattlen[1] * lattlen[0]));
}

}  // namespace cellreport
