// Placeholder until the diagnostic writer lands.
#include "diagnostics.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cellreport {

const messageentry *findmessage(std::int32_t) { return nullptr; }

void fatalerror(std::int32_t number, fileunit &unit) {
#if CELLREPORT_FAILURE_RETURNS
  throw runended{number, unit.oserror};
#else
  if (unit.oserror) std::fprintf(stderr, "forrtl: %s\n", std::strerror(unit.oserror));
  std::fprintf(stderr, "forrtl: severe (%d): unit %d, file %s\n", number, unit.unitno, unit.filepath);
  closeall();
  std::exit(number);
#endif
}

}  // namespace cellreport
