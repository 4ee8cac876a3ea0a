// cellreport: reads the head of "CONTCAR", writes the cell as "vmdrc.txt".
#include <unistd.h>

#include "cell.hpp"
#include "fpmode.hpp"
#include "listread.hpp"
#include "records.hpp"
#include "script.hpp"
#include "signals.hpp"
#include "units.hpp"

namespace {

using namespace cellreport;

// The whole road of one run. Every call either completes or ends the run.
void mainroutine() {
  char systemlabel[100];
  double scaling = 0.0;  // a read that delivers no value leaves it at 0
  double realvector[3][3] = {};
  double lattlen[3];
  double alpha, beta, gamma;

  // The cell arithmetic is defined in flush-to-zero and denormals-are-zero
  // mode (the reader and the editor work on integers and do not depend on
  // it); rounding to nearest and the exception masks stay as the process
  // started (all masked).
  fpmode::setmode(fpmode::runmode);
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
  // Ended here rather than by the C runtime's exit, which has nothing left to
  // do but would deregister the unwinder's frame tables under the lock that a
  // signal's trace takes: a signal in that moment would wait on it for good.
  ::_exit(0);
}
