#pragma once
// The IEEE 754 binary64 layout, named once: textreal puts a double together
// from its bits and editfixed takes one apart, and both must agree on where
// every field lies.
#include <cstdint>

namespace cellreport::binary64 {

inline constexpr int fractionbits = 52;                   // stored below the exponent
inline constexpr int significandbits = fractionbits + 1;  // with the leading bit
inline constexpr unsigned exponentmask = 0x7ff;           // all ones: infinity or not-a-number
inline constexpr int bias = 1023;                         // the exponent field of 2^0
inline constexpr int minexponent = 1 - bias;              // of the smallest normal, 2^-1022
// The exponent of a subnormal's last bit: the smallest subnormal is 2^-1074.
inline constexpr int lastbitexponent = minexponent - fractionbits;

inline constexpr std::uint64_t signbit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t leadingbit = std::uint64_t{1} << fractionbits;
inline constexpr std::uint64_t fractionmask = leadingbit - 1;
inline constexpr std::uint64_t infinitybits = std::uint64_t{exponentmask} << fractionbits;
inline constexpr std::uint64_t quietnanbits = infinitybits | (leadingbit >> 1);

// The exponent field of bits: 0 for zero and subnormals, exponentmask for
// infinities and not-a-numbers.
constexpr unsigned exponentfield(std::uint64_t bits) {
  return static_cast<unsigned>(bits >> fractionbits) & exponentmask;
}

// The bits of the magnitude m * 2^e, for m < 2^53 whose leading bit is set
// (or e = lastbitexponent, a subnormal). The leading bit is not masked off
// but added into the exponent field, which is why the field is set one
// lower: so a rounding that carries m to 2^53 moves to the next binade,
// and from the largest one to infinity, by itself.
constexpr std::uint64_t assemble(int e, std::uint64_t m) {
  return (static_cast<std::uint64_t>(e - lastbitexponent) << fractionbits) + m;
}

}  // namespace cellreport::binary64
