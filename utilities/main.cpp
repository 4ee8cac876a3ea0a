// cellreport: reads the head of "CONTCAR", writes the cell as "vmdrc.txt".
#include <xmmintrin.h>

#include "cell.hpp"
#include "listread.hpp"
#include "records.hpp"
#include "script.hpp"
#include "signals.hpp"
#include "units.hpp"

namespace {

using namespace cellreport;

// Flush-to-zero and denormals-are-zero on; rounding to nearest and the
// exception masks are left as the process started (all masked).
void setfloatingmode() {
  _mm_setcsr(_mm_getcsr() | _MM_FLUSH_ZERO_ON | 0x0040 /* DAZ */);
}

// The whole road of one run. Every call either completes or ends the run.
void mainroutine() {
  char systemlabel[100];
  double scaling = 0.0;  // a read that delivers no value leaves it at 0
  double realvector[3][3] = {};
  double lattlen[3];
  double alpha, beta, gamma;

  setfloatingmode();
  fileunit &contcar = openunit(11, "CONTCAR", "OLD");
  readtext(contcar, 30, systemlabel, sizeof systemlabel);
  readlist(contcar, &scaling, 1);
  readlist(contcar, &realvector[0][0], 9);
  cellgeometry(realvector, scaling, lattlen, alpha, beta, gamma);
  fileunit &script = openunit(12, "vmdrc.txt", "REPLACE");
  writescriptline1(script, lattlen, alpha, beta, gamma);
  writescriptline2(script);
  writescriptline3(script);
  closeunit(12);
}

}  // namespace

int main() {
  installfatalsignals();
  mainroutine();
  closeall();
  return 0;
}
