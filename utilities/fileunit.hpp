#pragma once
// The record of one file unit: its number, the file it is connected to and
// the record reader's buffer. The reader, the writer and the diagnostics all
// work on this record; only units connects and closes it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "readahead.hpp"

namespace cellreport {

inline constexpr std::size_t maxpath = 4096;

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
  // The file's identity from the status the open fetched; known is false when
  // the system told nothing.
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  readaheadbuffer readahead{};
};

}  // namespace cellreport
