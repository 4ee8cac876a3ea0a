#pragma once
// File units: a unit number tied to one open file, and the table of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cellreport {

inline constexpr std::size_t maxpath = 4096;
// Initial size of a unit's read-ahead buffer; it doubles for longer lines.
// Small enough to come from the heap the runtime already has: a structure
// file's head is far shorter.
inline constexpr std::size_t initialbuffersize = 16384;

struct fileunit {
  std::int32_t unitno = 0;
  char filepath[maxpath + 1] = {};  // absolute path, NUL-terminated
  std::size_t pathlength = 0;       // 0: no path built yet
  int filedesc = -1;
  bool readonly = false;
  int oserror = 0;  // errno of the last refused system call, 0 for none
  bool diskfile = false;
  bool truncafterwrite = false;
  bool connected = false;

  // Read-ahead state (records.cpp): buffer[0..bufferfill) holds bytes read and
  // not yet passed on; the next record starts at nextrecord.
  char *buffer = nullptr;
  std::size_t buffersize = 0;
  std::size_t bufferfill = 0;
  std::size_t nextrecord = 0;
  std::size_t recordstart = 0;
  std::size_t recordlength = 0;
};

// Connects name to unit by the file-opening rule; status is "OLD" or
// "REPLACE". Returns the connected unit; every failure ends the run.
fileunit &openunit(std::int32_t unit, std::string_view name, std::string_view status);

// Closes a connected unit and removes its record.
void closeunit(std::int32_t unit);

// Closes every connected unit in ascending unit number; only the first call in
// a process does anything.
void closeall();

}  // namespace cellreport
