// textreal against std::from_chars and strtod on the numbers of structure
// files and on long ones. All three read the same text; the tool's
// floating-point mode (flush-to-zero, denormals-are-zero) is on.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "fpmode.hpp"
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

// Converts texts[range(0)] again and again with read(text, length, value).
template <typename Read>
void run(benchmark::State &state, Read read) {
  cellreport::fpmode::scopedmode mode(cellreport::fpmode::runmode);
  const char *text = texts[state.range(0)];
  const std::size_t length = std::strlen(text);
  for (auto _ : state) {
    double value;
    benchmark::DoNotOptimize(text);
    read(text, length, value);
    benchmark::DoNotOptimize(value);
  }
  state.SetLabel(text);
}

void bytextreal(benchmark::State &state) {
  run(state, [](const char *text, std::size_t length, double &value) {
    benchmark::DoNotOptimize(cellreport::textreal(text, length, value));
  });
}

void byfromchars(benchmark::State &state) {
  run(state, [](const char *text, std::size_t length, double &value) {
    benchmark::DoNotOptimize(std::from_chars(text, text + length, value));
  });
}

void bystrtod(benchmark::State &state) {
  run(state, [](const char *text, std::size_t, double &value) { value = std::strtod(text, nullptr); });
}

// Eight texts give 8, so DenseRange below runs the indices 0 to 7, both ends included.
constexpr int count = sizeof texts / sizeof texts[0];

}  // namespace

BENCHMARK(bytextreal)->DenseRange(0, count - 1);
BENCHMARK(byfromchars)->DenseRange(0, count - 1);
BENCHMARK(bystrtod)->DenseRange(0, count - 1);
