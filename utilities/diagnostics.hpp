#pragma once
// Fatal diagnostics: the message table and the one way a failed run ends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileunit.hpp"

namespace cellreport {

struct messageentry {
  std::int32_t number;
  int level;  // 3 error, 4 severe
  const char *text;
};

// The entry for number, compared on its low 16 bits; nullptr when none.
const messageentry *findmessage(std::int32_t number);

// The room for one diagnostic: its line and the whole trace.
inline constexpr std::size_t diagnosticcapacity = 16384;

// Composes the diagnostic line of number, line feed included, at buffer:
// the header of its level, then its text with "%d" as unitno and "%s" as
// text. Returns the length, at most capacity. A number missing from the
// table is written as a severe one with no text.
std::size_t composediagnostic(char *buffer, std::size_t capacity, std::int32_t number,
                              std::int32_t unitno, std::string_view text);

// Writes the diagnostic line and the trace to standard error in one request.
// For a severe number it then closes every unit and ends the process with the
// number as exit status; for an error it returns. Safe inside a signal
// handler.
void writediagnostic(std::int32_t number, std::int32_t unitno = 0, std::string_view text = {});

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
