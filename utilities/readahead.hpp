#pragma once
// The record reader's read-ahead buffer, one per unit: the bytes read from the
// file and not yet handed out as records. Its memory and its contents are the
// record reader's alone (records.hpp); the unit only holds it.
#include <cstddef>

namespace cellreport {

// The size a unit's buffer starts with; it doubles for longer lines. Small
// enough to come from the heap the runtime already has: a structure file's
// head is far shorter.
inline constexpr std::size_t initialbuffersize = 16384;

// data[0..fill) holds bytes read and not yet passed on; the next record
// starts at next. size is what data has room for.
struct readaheadbuffer {
  char *data = nullptr;
  std::size_t size = 0;
  std::size_t fill = 0;
  std::size_t next = 0;
};

}  // namespace cellreport
