#pragma once
// File units: a unit number tied to one open file, and the table of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileunit.hpp"

namespace cellreport {

// Connects name to unit by the file-opening rule; status is "OLD" or
// "REPLACE". Returns the connected unit; every failure ends the run.
fileunit &openunit(std::int32_t unit, std::string_view name, std::string_view status);

// Ties an open descriptor to unit as the file at path (absolute, at most
// maxpath bytes; it may be the unit's own filepath): the one way a unit
// becomes connected, whether openunit opened the file or a test, the fuzz
// target or a benchmark made the descriptor. The read-ahead buffer starts with
// buffersize bytes; no memory for it ends the run (41).
void connectdescriptor(fileunit &unit, int descriptor, bool diskfile, std::string_view path,
                       std::size_t buffersize = initialbuffersize);

// For a unit connected outside the table (a test's, the fuzz target's, a
// benchmark's): gives its buffer back and leaves it unconnected. The
// descriptor stays open; it belongs to whoever made it.
void disconnectdescriptor(fileunit &unit);

// Closes a connected unit and removes its record.
void closeunit(std::int32_t unit);

// Closes every connected unit in ascending unit number; only the first call in
// a process does anything.
void closeall();

}  // namespace cellreport
