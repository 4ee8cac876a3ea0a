#pragma once
// 10^q for every decimal exponent q that a convertible number can carry, each
// as a 128-bit mantissa m with its top bit set and a binary exponent e such
// that m * 2^e <= 10^q < (m + 1) * 2^e: the exact value truncated to 128 bits.
// For 0 <= q <= exactlast the power is held exactly.
//
// The compiler builds the table from exact integer powers of five (10^q is
// 5^q * 2^q), so there is no stored data to trust: positive powers by exact
// multiplication, negative ones as floor(2^n / 5^j) by repeated exact short
// division (a floor of a floor is the floor of the whole quotient).
#include <array>
#include <cstdint>

#include "digits.hpp"

namespace cellreport::powersoften {

inline constexpr int first = -361;   // 10^-324 with 38 digits of significand
inline constexpr int last = 308;     // below 10^309 with one digit
inline constexpr int exactlast = 55;  // 5^55 < 2^128 <= 5^56

struct power {
  std::uint64_t high, low;  // m = high * 2^64 + low
  int exponent;             // e
};

namespace detail {

// A fixed-width unsigned integer: 2^1151 / 5^361 still has more than 128 bits.
struct wide {
  static constexpr int words = 18;
  std::array<std::uint64_t, words> word{};  // least significant first

  constexpr int bitlength() const {
    for (int i = words - 1; i >= 0; --i)
      if (word[i] != 0) return 64 * i + 64 - __builtin_clzll(word[i]);
    return 0;
  }
  constexpr bool bit(int n) const { return (word[n / 64] >> (n % 64)) & 1; }

  constexpr void multiplyby5() {
    std::uint64_t carry = 0;
    for (auto &w : word) {
      digits::u128 t = static_cast<digits::u128>(w) * 5 + carry;
      w = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }
  constexpr void divideby5() {
    std::uint64_t remainder = 0;
    for (int i = words - 1; i >= 0; --i) {
      digits::u128 t = (static_cast<digits::u128>(remainder) << 64) | word[i];
      word[i] = static_cast<std::uint64_t>(t / 5);
      remainder = static_cast<std::uint64_t>(t % 5);
    }
  }
  // The 128 bits from bit position `from` upwards (from may be negative:
  // then zeros come in at the bottom).
  constexpr power top128(int from, int exponent) const {
    power p{0, 0, exponent};
    for (int i = 127; i >= 0; --i) {
      int n = from + i;
      bool b = n >= 0 && bit(n);
      if (i >= 64)
        p.high |= static_cast<std::uint64_t>(b) << (i - 64);
      else
        p.low |= static_cast<std::uint64_t>(b) << i;
    }
    return p;
  }
};

constexpr std::array<power, last - first + 1> make() {
  std::array<power, last - first + 1> table{};
  wide five;  // 5^q
  five.word[0] = 1;
  for (int q = 0; q <= last; ++q) {
    int from = five.bitlength() - 128;
    table[q - first] = five.top128(from, q + from);
    five.multiplyby5();
  }
  wide inverse;  // floor(2^n / 5^j)
  constexpr int n = 64 * wide::words - 1;
  inverse.word[wide::words - 1] = std::uint64_t{1} << 63;
  for (int j = 1; j <= -first; ++j) {
    inverse.divideby5();
    int from = inverse.bitlength() - 128;
    table[-j - first] = inverse.top128(from, from - n - j);
  }
  return table;
}

}  // namespace detail

inline constexpr std::array<power, last - first + 1> table = detail::make();

constexpr const power &of(int q) { return table[q - first]; }

}  // namespace cellreport::powersoften
