#pragma once
// Fatal diagnostics: the message table, and composing and writing the lines
// of a failed run to standard error. Ending the run is the units' business
// (units.hpp), which alone knows what is still open.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cellreport {

// After a diagnostic of an error the run may go on to its own end (a fatal
// signal's); a severe one ends the run with its number.
enum class messagelevel : int { error = 3, severe = 4 };

struct messageentry {
  std::int32_t number;
  messagelevel level;
  const char *text;
};

// The entry for number, compared on its low 16 bits; nullptr when none.
const messageentry *findmessage(std::int32_t number);

// The level of number; a number missing from the table is severe.
messagelevel levelof(std::int32_t number);

// The exit status that number ends a run with: its low 16 bits.
int exitstatus(std::int32_t number);

// The room for one diagnostic: its line and the whole trace.
inline constexpr std::size_t diagnosticcapacity = 16384;

// Composes the diagnostic line of number, line feed included, at buffer:
// the header of its level, then its text with "%d" as unitno and "%s" as
// text. Returns the length, at most capacity. A number missing from the
// table is written as a severe one with no text.
std::size_t composediagnostic(char *buffer, std::size_t capacity, std::int32_t number,
                              std::int32_t unitno, std::string_view text);

// Writes the diagnostic line and the trace to standard error in one request,
// the trace starting at the caller. Safe inside a signal handler.
void writediagnostic(std::int32_t number, std::int32_t unitno = 0, std::string_view text = {});

// Writes "forrtl: " and the system's text for oserror, as perror("forrtl")
// writes it.
void writeoserror(int oserror);

}  // namespace cellreport
