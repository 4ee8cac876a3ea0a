#pragma once
// The integer arithmetic of decimal digits that the number conversions share
// (textreal reads digits, editfixed writes them): the 128-bit type, the digit
// test, the exact powers of ten that fit 64 bits, and digit counting.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace cellreport::digits {

using u128 = unsigned __int128;

// 10^0 .. 10^19: every power of ten below 2^64.
inline constexpr int largestexact = 19;
inline constexpr auto tenpowers = [] {
  std::array<std::uint64_t, largestexact + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

constexpr bool isdigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The number of decimal digits of n; 0 for 0.
constexpr int count(std::uint64_t n) {
  const int t = (std::bit_width(n) * 1233) >> 12;  // 1233 / 4096 just above log10 2: floor(log10 n) or one more
  return t + (n >= tenpowers[static_cast<std::size_t>(t)]);
}

}  // namespace cellreport::digits
