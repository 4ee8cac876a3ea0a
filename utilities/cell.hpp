#pragma once
// Cell geometry: edge lengths and angles of a periodic cell. Pure; the
// arithmetic follows the written grouping exactly (no fused multiply-add) and
// relies on the run's flush-to-zero / denormals-are-zero mode.

namespace cellreport {

// Each routine delivers its result through its last argument. No run calls
// cross or trapz: they are the geometry's own helpers, kept with it and
// tested, for the cell work that may come to need them.
void getmod(const double a[3], double &getmodel);
void cross(const double x[3], const double y[3], double z[3]);
void trapz(double a, double b, double step, double &area);

// From the rows as read and the scaling factor to the three scaled edge
// lengths and the three angles in degrees (alpha: rows 2,3; beta: 1,3; gamma: 1,2).
void cellgeometry(const double realvector[3][3], double scaling, double lattlen[3],
                  double &alpha, double &beta, double &gamma);

}  // namespace cellreport
