// Placeholder until the free-format reader lands.
#include "listread.hpp"

#include "diagnostics.hpp"
#include "records.hpp"
#include "textreal.hpp"

namespace cellreport {

void readlist(fileunit &unit, double *items, std::size_t count) {
  std::string_view record = getrecord(unit);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (;;) {
      while (at < record.size() && (record[at] == ' ' || record[at] == '\t')) ++at;
      if (at < record.size()) break;
      record = getrecord(unit);
      at = 0;
    }
    std::size_t start = at;
    while (at < record.size() && record[at] != ' ' && record[at] != '\t') ++at;
    if (!textreal(record.data() + start, at - start, items[i])) fatalerror(64, unit);
  }
}

}  // namespace cellreport
