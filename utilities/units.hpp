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

// The end of a failed run, the one way every failure ends: the
// operating-system line when oserror is set, the diagnostic of number with
// unitno and text, every unit closed, the process ended with the number.
// Builds for table tests and fuzzing throw runended instead (no process ends
// there).
[[noreturn]] void endrun(std::int32_t number, std::int32_t unitno = 0, std::string_view text = {},
                         int oserror = 0);

#if CELLREPORT_FAILURE_RETURNS
struct runended {
  std::int32_t number;
  int oserror;
};
#endif

// A failure on unit: the unit's system error taken (and cleared), a unit
// whose open failed left unconnected with its descriptor closed, then the
// end of the run with the unit's number and path.
[[noreturn]] void fatalerror(std::int32_t number, fileunit &unit);

// A failure the system refused on unit: errno is the unit's system error.
[[noreturn]] void systemrefused(std::int32_t number, fileunit &unit);

}  // namespace cellreport
