// textreal against std::from_chars and strtod on the numbers of structure
// files and on long ones. All three read the same text; the tool's
// floating-point mode (flush-to-zero, denormals-are-zero) is on.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "textreal.hpp"

namespace {

// The position in this table is the benchmark's argument, so a new text is measured by all three
// without further changes.
const char *const texts[] = {
    "5.43000000000000",
    "-0.2500000000000000E+01",
    "0.0000000000000000",
    "1.7320508075688772",
    "0.57735026918962576450914878050195745564760175127",           // 48 digits
    "3.1415926535897932384626433832795028841971",                   // 41 digits
    "2.71828182845904523536028747135266249775724709369995957496",   // 57 digits
    "1.41421356237309504880168872420969807856967187537694807317667973",  // 60
};

struct floatingmode {
  // Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) and leaves the other control bits
  // alone. Declare it ahead of the timed loop, or the parsing runs in the default mode.
  floatingmode() { _mm_setcsr(_mm_getcsr() | 0x8040); }
};

void bytextreal(benchmark::State &state) {
  floatingmode mode;
  const char *text = texts[state.range(0)];
  std::size_t length = std::strlen(text);
  for (auto _ : state) {
    double value;
    // Hides the pointer from the optimizer on each pass, so the parse can't be folded or moved out
    // of the loop.
    benchmark::DoNotOptimize(text);
    bool ok = cellreport::textreal(text, length, value);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(text);
}

void byfromchars(benchmark::State &state) {
  floatingmode mode;
  const char *text = texts[state.range(0)];
  // Measured once outside the loop: the length is given to the parser and its cost is not timed.
  std::size_t length = std::strlen(text);
  for (auto _ : state) {
    double value;
    benchmark::DoNotOptimize(text);
    auto result = std::from_chars(text, text + length, value);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(text);
}

void bystrtod(benchmark::State &state) {
  floatingmode mode;
  const char *text = texts[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    // Unlike the other two, strtod takes no length and stops at the terminating zero.
    double value = std::strtod(text, nullptr);
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(text);
}

// Eight texts give 8, so DenseRange below runs the indices 0 to 7, both ends included.
constexpr int count = sizeof texts / sizeof texts[0];

}  // namespace

BENCHMARK(bytextreal)->DenseRange(0, count - 1);
BENCHMARK(byfromchars)->DenseRange(0, count - 1);
BENCHMARK(bystrtod)->DenseRange(0, count - 1);
