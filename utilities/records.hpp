#pragma once
// Records: the lines of a unit, delivered one at a time, forward only, from
// the unit's read-ahead buffer, whose memory is taken and given back here.
#include <cstddef>
#include <string_view>

#include "fileunit.hpp"

namespace cellreport {

// An empty buffer with room for size bytes (size >= 1); false when there is
// no memory for it.
bool makebuffer(readaheadbuffer &buffer, std::size_t size);

// Gives the buffer's memory back; it is left empty, with none.
void releasebuffer(readaheadbuffer &buffer);

// The next record of the unit, without its line feed (and the carriage return
// just before it). The view stays valid until the next call on the unit.
// End of file (24), a failed read (39) or no memory (98) end the run.
std::string_view getrecord(fileunit &unit);

// The same, for a read inside an open character constant, which fails in any
// case: end of file, a failed read or no memory give false instead of ending
// the run, so that the reader reports the constant instead.
bool getrecordinconstant(fileunit &unit, std::string_view &record);

// The title read: the first width characters of the next record, blank-padded,
// at the front of text[0..length); the rest of text is set to blanks.
void readtext(fileunit &unit, std::size_t width, char *text, std::size_t length);

}  // namespace cellreport
