// powersoften: the compile-time table of powers of ten that textreal
// multiplies by, checked against exact integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "powersoften.hpp"

namespace {

// 10^q held to 128 bits: m * 2^e <= 10^q < (m + 1) * 2^e, checked in exact
// integer arithmetic.
struct bignumber {
  std::vector<std::uint32_t> word;  // least significant first
  explicit bignumber(unsigned __int128 v) {
    for (; v != 0; v >>= 32) word.push_back(static_cast<std::uint32_t>(v));
  }
  void multiply(std::uint32_t k) {
    std::uint64_t carry = 0;
    for (auto &w : word) {
      std::uint64_t t = std::uint64_t{w} * k + carry;
      w = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) word.push_back(static_cast<std::uint32_t>(carry));
  }
  void shiftleft(int n) {
    for (; n >= 32; n -= 32) word.insert(word.begin(), 0);
    if (n == 0) return;
    std::uint32_t carry = 0;
    for (auto &w : word) {
      std::uint32_t next = w >> (32 - n);
      w = (w << n) | carry;
      carry = next;
    }
    if (carry) word.push_back(carry);
  }
  friend bool operator<(bignumber a, bignumber b) {
    a.trim(), b.trim();
    if (a.word.size() != b.word.size()) return a.word.size() < b.word.size();
    for (std::size_t i = a.word.size(); i-- > 0;)
      if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
    return false;
  }
  void trim() {
    while (!word.empty() && word.back() == 0) word.pop_back();
  }
};

TEST(Powersoften, TruncatedTo128Bits) {
  using namespace cellreport::powersoften;
  for (int q = first; q <= last; ++q) {
    const power &p = of(q);
    unsigned __int128 m = (static_cast<unsigned __int128>(p.high) << 64) | p.low;
    ASSERT_EQ(p.high >> 63, 1u) << q;
    bignumber low(m), high(m + 1), ten(1);  // compare m * 2^e, 10^q, (m+1) * 2^e
    for (int i = 0; i < std::abs(q); ++i) ten.multiply(10);
    if (q >= 0) {
      if (p.exponent >= 0) {
        low.shiftleft(p.exponent), high.shiftleft(p.exponent);
      } else {
        ten.shiftleft(-p.exponent);
      }
      EXPECT_FALSE(ten < low) << q;
      EXPECT_TRUE(ten < high) << q;
      bool exact = !(low < ten);
      EXPECT_EQ(exact, q <= exactlast) << q;
    } else {  // m * 10^j <= 2^-e < (m + 1) * 10^j
      ASSERT_LT(p.exponent, 0);
      bignumber two(1);
      two.shiftleft(-p.exponent);
      for (int i = 0; i < -q; ++i) low.multiply(10), high.multiply(10);
      EXPECT_TRUE(low < two) << q;  // never exact
      EXPECT_TRUE(two < high) << q;
    }
  }
}

}  // namespace
