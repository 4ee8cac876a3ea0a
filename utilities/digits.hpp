#pragma once
// The integer arithmetic of decimal digits that the number conversions share
// (textreal reads digits, editfixed writes them): the 128-bit type, the digit
// test, the exact powers of ten that fit 64 bits, floor(log10 2^e) and digit
// counting.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace cellreport::digits {

using u128 = unsigned __int128;

// 10^lastwordpower is the largest power of ten that one 64-bit word holds.
inline constexpr int lastwordpower = 19;
inline constexpr auto tenpowers = [] {
  std::array<std::uint64_t, lastwordpower + 1> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

constexpr bool isdigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// floor(e * log10 2), for |e| <= 1650: one multiplication instead of a
// logarithm. 78913 / 2^18 lies just below log10 2, near enough that no
// product over that range crosses an integer it should not.
constexpr int floorlog10pow2(int e) { return (e * 78913) >> 18; }

// The number of decimal digits of n; 0 for 0. n lies in [2^(b-1), 2^b) for
// b = bit_width(n), so it has t = floor(log10 2^b) digits or t + 1, and one
// comparison with 10^t tells which.
constexpr int count(std::uint64_t n) {
  const int t = floorlog10pow2(std::bit_width(n));
  return t + (n >= tenpowers[static_cast<std::size_t>(t)]);
}

}  // namespace cellreport::digits
