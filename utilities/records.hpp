#pragma once
// Records: the lines of a unit, delivered one at a time, forward only.
#include <cstddef>
#include <string_view>

#include "units.hpp"

namespace cellreport {

// The next record of the unit, without its line feed (and the carriage return
// just before it). The view stays valid until the next call on the unit.
// End of file (24), a failed read (39) or no memory (98) end the run.
std::string_view getrecord(fileunit &unit);

// The same, for a reader inside an open character constant: end of file, a
// failed read or no memory give false instead of ending the run.
bool getrecordopen(fileunit &unit, std::string_view &record);

// The title read: the first width characters of the next record, blank-padded,
// at the front of text[0..length); the rest of text is set to blanks.
void readtext(fileunit &unit, std::size_t width, char *text, std::size_t length);

}  // namespace cellreport
