#pragma once
// The processor's floating-point control and status bits (MXCSR; the x87
// status and control words share the low six), named once, and a scoped
// change of the mode that puts the previous one back.
#include <xmmintrin.h>

namespace cellreport::fpmode {

inline constexpr unsigned flushtozero = 0x8000;
inline constexpr unsigned denormalsarezero = 0x0040;
inline constexpr unsigned rounding = 0x6000;        // both rounding-control bits
inline constexpr unsigned exceptionflags = 0x003F;  // invalid .. inexact, as raised
inline constexpr unsigned exceptionmasks = 0x1F80;  // the same six, masked
inline constexpr unsigned maskshift = 7;            // from a flag to its mask bit

// The exception flags one by one, in the order a report looks for them.
inline constexpr unsigned invalidflag = 0x01;
inline constexpr unsigned dividebyzeroflag = 0x04;
inline constexpr unsigned overflowflag = 0x08;
inline constexpr unsigned underflowflag = 0x10;
inline constexpr unsigned inexactflag = 0x20;

// The run's mode: subnormal results and operands taken as zero.
inline constexpr unsigned runmode = flushtozero | denormalsarezero;

// Sets the bits of set and clears those of clear, for the life of the object.
class scopedmode {
 public:
  explicit scopedmode(unsigned set, unsigned clear = 0) : saved_(_mm_getcsr()) {
    _mm_setcsr((saved_ & ~clear) | set);
  }
  ~scopedmode() { _mm_setcsr(saved_); }
  scopedmode(const scopedmode &) = delete;
  scopedmode &operator=(const scopedmode &) = delete;

 private:
  unsigned saved_;
};

// For the rest of the process: the main routine's switch to the run's mode.
inline void setmode(unsigned set) { _mm_setcsr(_mm_getcsr() | set); }

}  // namespace cellreport::fpmode
