#pragma once
// Fatal diagnostics: the message table and the one way a failed run ends.
#include <cstdint>

#include "units.hpp"

namespace cellreport {

struct messageentry {
  std::int32_t number;
  int level;  // 3 error, 4 severe
  const char *text;
};

// The entry for number, compared on its low 16 bits; nullptr when none.
const messageentry *findmessage(std::int32_t number);

#if CELLREPORT_FAILURE_RETURNS
// Test and fuzz builds only: fatalerror throws this instead of ending the
// process, so a driver can go on. The product has no such path.
struct runended {
  std::int32_t number;
  int oserror;
};
#endif

// Writes the operating-system line (when unit.oserror is set), the diagnostic
// line and the trace, closes every unit and ends the process with number.
[[noreturn]] void fatalerror(std::int32_t number, fileunit &unit);

}  // namespace cellreport
